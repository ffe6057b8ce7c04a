// The chat history as a player keeps it: turns stored in IndexedDB outlast a reload and a
// browser restart, the recents list opens, renames, forks and deletes them, and the
// history leaves and comes back as JSON and Markdown.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Both stores as the page holds them.
const dump = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const req = indexedDB.open('veskar', 1);
  req.onerror = () => reject(req.error);
  req.onsuccess = () => {
    const d = req.result;
    const t = d.transaction(['conversations', 'messages']);
    const c = t.objectStore('conversations').getAll();
    const m = t.objectStore('messages').getAll();
    t.oncomplete = () => {
      d.close();
      resolve({ conversations: c.result, messages: m.result.sort((a, b) => a.created_at - b.created_at) });
    };
  };
}));

// One turn through the composer, waited for until the store holds the whole answer.
async function ask(page, app, question, answer) {
  const reports = await page.evaluate(() => document.querySelectorAll('.veskar-report-answer').length);
  app.chat.reply({ steps: [{ write: sse(answer) }, { write: DONE }] });
  await page.fill('#composerInput', question);
  await page.press('#composerInput', 'Enter');
  await until(async () => (await dump(page)).messages.some((m) => m.role === 'assistant' &&
    m.content === answer), `answer "${answer}" stored`);
  await page.waitForFunction((n) => document.querySelectorAll('.veskar-report-answer').length > n, reports);
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#sbList .sb-item')].map((r) => ({
  title: r.querySelector('.title-text').textContent, tip: r.title, active: r.classList.contains('active'),
  id: r.dataset.conversationId, tag: r.dataset.modeTag, when: r.querySelector('.when').textContent,
})));

const bubbles = (page) => page.evaluate(() => {
  const host = window.veskar._chatHost();
  return [...host.children].filter((e) => e.classList.contains('veskar-bubble')).map((b) => ({
    role: b.classList.contains('veskar-bubble-user') ? 'user' : 'assistant',
    text: b.querySelector('.q-asked, .answer-content').textContent.trim(),
    html: b.querySelector('.answer-content') ? b.querySelector('.answer-content').innerHTML : null,
    report: b.querySelectorAll('.veskar-report-answer').length,
  }));
});

describe('conversation store', () => {
  let app, browser, page;
  before(async () => { app = await launchApp({ desktop: true }); });
  after(async () => { await app?.close(); });
  // Each test starts on an empty profile.
  const fresh = async () => {
    await browser?.close();
    browser = await startBrowser();
    page = await browser.newPage();
    await page.goto(app.url + '/');
    await page.waitForSelector('#sbList .veskar-recents-empty');
    app.chat.requests.length = 0;
    app.chat.replies.length = 0;
  };
  after(async () => { await browser?.close(); });

  test('a first launch shows an empty history', async () => {
    await fresh();
    const got = await page.evaluate(() => ({
      list: document.getElementById('sbList').textContent,
      rows: document.querySelectorAll('#sbList .sb-item').length,
      bubbles: document.querySelectorAll('.answer-block').length,
      active: localStorage.getItem('veskar.active_conversation'),
    }));
    assert.equal(got.list, 'no chats yet');
    assert.equal(got.rows, 0);
    assert.equal(got.bubbles, 0);
    assert.equal(got.active, null);
    const style = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.veskar-recents-empty'));
      return [s.fontSize, s.textTransform, s.padding, s.letterSpacing];
    });
    assert.deepEqual(style, ['11px', 'uppercase', '12px 8px', '0.88px']);
    assert.deepEqual(page.errors, []);
  });

  test('turns outlast a reload and replay when their row is picked', async () => {
    await fresh();
    await ask(page, app, 'How does capacitor work?', '# Cap\n\nIt **recharges**.');
    await ask(page, app, 'And tracking?', 'Angular *velocity*.');
    const device = await page.evaluate(() => localStorage.getItem('veskar.device_id'));
    await page.reload();
    await page.waitForSelector('#sbList .sb-item');
    assert.deepEqual(await bubbles(page), [], 'a stored conversation was replayed at start');
    const listed = await rows(page);
    assert.equal(listed.length, 1);
    assert.deepEqual([listed[0].title, listed[0].tip, listed[0].active, listed[0].tag],
      ['How does capacitor work?', 'How does capacitor work?', true, 'cloud']);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.active_conversation')), listed[0].id);

    await page.click('#sbList .sb-item');
    await page.waitForFunction(() => document.querySelectorAll('.veskar-bubble').length === 4);
    const shown = await bubbles(page);
    assert.deepEqual(shown.map((b) => [b.role, b.text, b.report]), [
      ['user', '▸ How does capacitor work?', 0], ['assistant', 'Cap\nIt recharges.', 1],
      ['user', '▸ And tracking?', 0], ['assistant', 'Angular velocity.', 1]]);
    assert.match(shown[1].html, /<h1>Cap<\/h1>/);
    assert.match(shown[1].html, /<strong>recharges<\/strong>/);
    assert.match(shown[3].html, /<em>velocity<\/em>/);

    // The next question goes into the same conversation.
    await ask(page, app, 'Third?', 'third answer');
    const { conversations, messages } = await dump(page);
    assert.equal(conversations.length, 1);
    const conv = conversations[0];
    assert.deepEqual(Object.keys(conv).sort(), ['created_at', 'device_id', 'id', 'mode', 'model',
      'title', 'updated_at']);
    assert.equal(conv.id, listed[0].id);
    assert.equal(conv.title, 'How does capacitor work?');
    assert.equal(conv.mode, 'cloud');
    assert.equal(conv.model, 'gemma4:31b-it-bf16'); // the Ollama model, whatever the mode
    assert.equal(conv.device_id, device);
    assert.match(conv.device_id, UUID);
    assert.match(conv.id, UUID);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.device_id')), device);
    assert.deepEqual(messages.map((m) => [m.role, m.content]), [
      ['user', 'How does capacitor work?'], ['assistant', '# Cap\n\nIt **recharges**.'],
      ['user', 'And tracking?'], ['assistant', 'Angular *velocity*.'],
      ['user', 'Third?'], ['assistant', 'third answer']]);
    for (let i = 0; i < messages.length; i += 2) {
      assert.equal(messages[i + 1].created_at, messages[i].created_at + 1);
      assert.deepEqual(Object.keys(messages[i]).sort(), ['content', 'conversation_id', 'created_at', 'id', 'role']);
      assert.equal(messages[i].conversation_id, conv.id);
    }
    assert.equal(conv.updated_at, messages[4].created_at);
    assert.equal(app.chat.requests.length, 3);
    // Each request still carries its one question alone.
    assert.deepEqual(JSON.parse(app.chat.requests[2].body).messages, [{ role: 'user', content: 'Third?' }]);
    await screenshot(page, 'conversations-replayed');
    assert.deepEqual(page.errors, []);
  });

  test('a stopped answer is stored with the aborted marker', async () => {
    await fresh();
    const cases = [
      ['after some content', [{ write: sse('abc') }, { waitFor: 'stop-1' }], 'abc', 'abc\n\n[aborted]'],
      ['before any content', [{ waitFor: 'stop-2' }], null, '[aborted]'],
    ];
    for (const [label, steps, seen, stored] of cases) {
      app.chat.reply({ steps });
      const before = app.chat.requests.length;
      await page.evaluate((q) => { window.veskar.send(q); }, label);
      await until(() => app.chat.requests.length > before, 'request of ' + label);
      if (seen) await page.waitForFunction((s) => [...document.querySelectorAll('.answer-content')].some((e) => e.textContent.includes(s)), seen);
      await page.click('.composer .send.is-stopping');
      await until(async () => (await dump(page)).messages.some((m) => m.content === stored), label);
    }
    const { messages } = await dump(page);
    assert.deepEqual(messages.map((m) => m.content), ['after some content', 'abc\n\n[aborted]',
      'before any content', '[aborted]']);
  });

  // Settles once every store request queued so far has been answered (IndexedDB runs a
  // page's transactions in order), so no late open is still to draw.
  const settled = async () => { await dump(page); await dump(page); };

  test('a conversation opened twice, or three opened at once, is shown once', async () => {
    await fresh();
    const titles = ['first chat', 'second chat', 'third chat'];
    for (const t of titles) {
      await page.evaluate(() => window.veskar.newConversation());
      await ask(page, app, t, t + ' answer');
    }
    await page.evaluate(() => window.veskar.newConversation());
    const shownChat = async () => {
      await settled();
      const b = await bubbles(page);
      return b.map((x) => x.text);
    };
    const chatOf = (t) => ['▸ ' + t, t + ' answer'];
    // Rows are newest first: third, second, first.
    await page.dblclick('#sbList .sb-item:nth-child(3) .title-text');
    assert.deepEqual(await shownChat(), chatOf('first chat'), 'a double-click on a row');

    // Back and Forward walk from the active row; a double-click moves once or twice, but
    // whichever conversation ends up open is drawn once, and it is the active row's.
    for (const icon of ['Back', 'Forward']) {
      await page.dblclick(`.sb-utility .sb-icon[title=${icon}]`);
      const shown = await shownChat();
      const active = (await rows(page)).find((r) => r.active);
      assert.deepEqual(shown, chatOf(active.title), `a double-click on ${icon}`);
    }

    // Three opens without waiting: only the last one draws.
    await page.evaluate(() => {
      const ids = [...document.querySelectorAll('#sbList .sb-item')].map((r) => r.dataset.conversationId);
      ids.forEach((id) => { window.veskarConvos.activate(id); });
    });
    assert.deepEqual(await shownChat(), chatOf('first chat'), 'three quick opens');

    // The next question goes under them, into the conversation shown.
    await ask(page, app, 'follow-up', 'follow-up answer');
    assert.deepEqual(await shownChat(), [...chatOf('first chat'), '▸ follow-up', 'follow-up answer']);
    const { conversations, messages } = await dump(page);
    const first = conversations.find((c) => c.title === 'first chat');
    assert.equal(messages.filter((m) => m.conversation_id === first.id).length, 4);
    assert.deepEqual(page.errors, []);
  });

  test('opening or deleting the conversation on screen ends the answer streaming into it', async () => {
    await fresh();
    await ask(page, app, 'older chat', 'older answer');
    const stopping = () => page.evaluate(() =>
      document.querySelector('.composer .send').classList.contains('is-stopping'));
    for (const how of ['open another', 'delete it']) {
      await page.evaluate(() => window.veskar.newConversation());
      app.chat.reply({ steps: [{ write: sse('half an ') }, { waitFor: 'never' }] });
      const before = app.chat.requests.length;
      await page.fill('#composerInput', 'streaming ' + how);
      await page.press('#composerInput', 'Enter');
      await page.waitForFunction(() => [...document.querySelectorAll('.answer-content')]
        .some((e) => e.textContent.includes('half an')));
      assert.equal(await stopping(), true, how);
      await page.waitForFunction((t) => document.querySelector('#sbList .sb-item.active .title-text')
        ?.textContent === t, 'streaming ' + how);
      if (how === 'open another') {
        await page.click('#sbList .sb-item:not(.active) .title-text');
      } else {
        await page.click('#sbList .sb-item.active', { button: 'right' });
        await page.click('#veskarConfirmOK');
      }
      assert.equal(await app.chat.requests[before].closed, true, how + ': the stream was not ended');
      await until(async () => !(await stopping()), how + ': the stop state went');
      await settled();
      const shown = (await bubbles(page)).map((b) => b.text);
      assert.ok(!shown.some((t) => t.includes('half an')), how + ': ' + JSON.stringify(shown));
    }
    assert.deepEqual(page.errors, []);
  });

  test('an open whose messages are still being read draws nothing once a newer chat has begun', async () => {
    await fresh();
    await ask(page, app, 'old chat', 'old answer');
    const oldId = await page.evaluate(() => localStorage.getItem('veskar.active_conversation'));
    // Holds back the end of every read of the messages store while `holdReads` is set,
    // so an open stops right after its first check, with its messages on the way.
    await page.evaluate(() => {
      window.heldReads = [];
      const transaction = IDBDatabase.prototype.transaction;
      IDBDatabase.prototype.transaction = function (stores, mode) {
        const t = transaction.call(this, stores, mode);
        const names = [].concat(stores);
        if (window.holdReads && mode !== 'readwrite' && names.length === 1 && names[0] === 'messages') {
          let handler = null;
          Object.defineProperty(t, 'oncomplete', { configurable: true, get: () => handler, set: (h) => { handler = h; } });
          t.addEventListener('complete', (e) => { window.heldReads.push(() => handler && handler.call(t, e)); });
        }
        return t;
      };
    });
    for (const how of ['a new chat', 'a question sent']) {
      await page.evaluate(() => window.veskar.newConversation());
      await page.evaluate(() => { window.holdReads = true; });
      await page.evaluate((id) => { window.opening = window.veskarConvos.activate(id); }, oldId);
      await until(() => page.evaluate(() => window.heldReads.length > 0), how + ': the read held');
      await page.evaluate(() => { window.holdReads = false; });
      if (how === 'a new chat') {
        await page.evaluate(() => window.veskar.newConversation());
      } else {
        await ask(page, app, 'newer question', 'newer answer');
      }
      await page.evaluate(() => { window.heldReads.splice(0).forEach((release) => release()); });
      assert.equal(await page.evaluate(() => window.opening), true, how);
      await settled();
      const shown = (await bubbles(page)).map((b) => b.text);
      const want = how === 'a new chat' ? [] : ['▸ newer question', 'newer answer'];
      assert.deepEqual(shown, want, how);
    }
    assert.deepEqual(page.errors, []);
  });

  test('Branch while an answer streams forks what the player saw, once the answer has stopped', async () => {
    await fresh();
    app.chat.reply({ steps: [{ write: sse('Half an answer') }, { waitFor: 'never' }] });
    await page.fill('#composerInput', 'branch me');
    await page.press('#composerInput', 'Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.answer-content')]
      .some((e) => e.textContent.includes('Half an answer')));
    const srcId = await page.evaluate(() => localStorage.getItem('veskar.active_conversation'));
    await page.click('.main-head .right .icon-btn[title=Branch]');
    assert.equal(await app.chat.requests[0].closed, true, 'the stream was not ended');
    const forkId = await until(async () => {
      const id = await page.evaluate(() => localStorage.getItem('veskar.active_conversation'));
      return id !== srcId && id;
    }, 'the fork active');
    const stored = await dump(page);
    const answers = (id) => stored.messages.filter((m) => m.conversation_id === id).map((m) => m.content);
    assert.deepEqual(answers(srcId), ['branch me', 'Half an answer\n\n[aborted]']);
    assert.deepEqual(answers(forkId), answers(srcId));
    // A reload replays the fork's answer as it was seen.
    await page.reload();
    await page.evaluate((id) => window.veskarConvos.activate(id), forkId);
    assert.deepEqual((await bubbles(page)).map((b) => b.text), ['▸ branch me', 'Half an answer\n[aborted]']);
    assert.deepEqual(page.errors, []);
  });

  test('a replay shows what the live turn showed: the error, the refusal, "(no answer)"', async () => {
    await fresh();
    const live = [];
    const turn = async (question, reply, wait) => {
      app.chat.reply(reply);
      await page.evaluate((q) => window.veskar.send(q), question);
      live.push(await page.evaluate(() => {
        const all = document.querySelectorAll('.veskar-bubble-assistant .answer-content');
        const banner = document.querySelector('.veskar-error');
        const flat = (t) => t.replace(/\s+/g, ' ').trim();
        return { answer: all.length ? flat(all[all.length - 1].textContent) : null,
          banner: banner ? banner.textContent.trim() : null };
      }));
      if (wait) await until(async () => (await dump(page)).messages.some(wait), question + ' stored');
    };
    const errorFrame = 'data: {"error":{"message":"engine failed"}}\n\n';
    await turn('fails midway', { steps: [{ write: sse('partial') }, { write: errorFrame }] },
      (m) => m.notice && m.notice.kind === 'error');
    await turn('refused', { status: 401, headers: { 'Content-Type': 'text/plain' }, steps: [{ write: 'no' }] },
      (m) => m.notice && m.notice.kind === 'refused');
    await turn('nothing back', { steps: [{ write: DONE }] }, (m) => m.notice && m.notice.kind === 'empty');
    const refusal = 'Sign in to use the Veskar AI — only the hosted AI needs an account; everything else is free.';
    assert.deepEqual(live, [
      { answer: 'partial [error: engine failed]', banner: '⚠ chat error: engine failed' },
      // Refused: no bubble of its own, the notice stands in the chat.
      { answer: 'partial [error: engine failed]', banner: refusal },
      { answer: '(no answer)', banner: null },
    ]);
    const { messages } = await dump(page);
    assert.deepEqual(messages.filter((m) => m.role === 'assistant').map((m) => [m.content, m.notice]), [
      ['partial', { kind: 'error', text: '[error: engine failed]' }],
      ['', { kind: 'refused', text: refusal }],
      ['', { kind: 'empty', text: '(no answer)' }],
    ]);

    await page.reload();
    await page.click('#sbList .sb-item .title-text');
    await page.waitForFunction(() => document.querySelectorAll('.veskar-bubble').length === 6);
    const replay = await page.evaluate(() => [...document.querySelectorAll('.veskar-bubble-assistant')]
      .map((b) => ({ text: b.querySelector('.answer-content').textContent.replace(/\s+/g, ' ').trim(),
        note: [...b.querySelectorAll('.veskar-error-note')].map((n) => getComputedStyle(n).color) })));
    const red = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-red').trim());
    assert.equal(red, '#ff8c3d');
    assert.deepEqual(replay, [
      { text: 'partial [error: engine failed]', note: ['rgb(255, 140, 61)'] },
      { text: refusal, note: [] },
      { text: '(no answer)', note: [] },
    ]);
    // The Markdown transcript says the same.
    const md = await page.evaluate(() => window.veskarConvos.exportConversation());
    assert.match(md, /\*\*assistant:\*\* partial\n\n\[error: engine failed\]/);
    assert.match(md, /\*\*assistant:\*\* \(no answer\)/);
    assert.deepEqual(page.errors, []);
  });

  test('titles drop the thinking triggers and are cut at 60 characters', async () => {
    await fresh();
    await page.clock.setFixedTime(new Date('2026-03-04T09:05:00Z'));
    const sixty = 'a'.repeat(30) + ' ' + 'b'.repeat(29);
    const table = [
      ['ultrathink', 'chat @ 09:05'],
      ['/think why cap', 'why cap'],
      ['please think step by step now', 'please now'],
      ['think harder', 'chat @ 09:05'],
      ['ULTRATHINK   how   do  I  warp', 'how do I warp'],
      ['rethink hardware', 'rethink hardware'],
      ['a/think b', 'a/think b'],
      [sixty, sixty],
      [sixty + 'c', sixty.slice(0, 57) + '…'],
      ['<b>x</b>', '<b>x</b>'],
    ];
    const titles = await page.evaluate(async (qs) => {
      const out = [];
      for (const q of qs) {
        window.veskarConvos.newConversation();
        const ids = await window.veskarConvos.startMessage(q);
        await window.veskarConvos.finishMessage(ids.assistantMessageId);
        out.push(ids.conversationId);
      }
      return out;
    }, table.map((r) => r[0]));
    const { conversations } = await dump(page);
    const byId = Object.fromEntries(conversations.map((c) => [c.id, c.title]));
    assert.deepEqual(titles.map((id) => byId[id]), table.map((r) => r[1]));
    // Titles reach the list as text.
    const listed = await rows(page);
    assert.ok(listed.some((r) => r.title === '<b>x</b>' && r.tip === '<b>x</b>'));
    assert.equal(await page.evaluate(() => document.querySelectorAll('#sbList b').length), 0);
  });

  test('ages read in the largest whole unit', async () => {
    await fresh();
    const now = Date.parse('2026-03-04T12:00:00Z');
    await page.clock.setFixedTime(new Date(now));
    const ages = [[59, '59s'], [60, '1m'], [3599, '59m'], [3600, '1h'], [86399, '23h'], [86400, '1d'],
      [6 * 86400, '6d'], [13 * 86400, '1w'], [15 * 86400, '2w'], [-30, '0s']];
    await page.evaluate(async ([n, list]) => {
      await window.veskarConvos.importAll(JSON.stringify({ schema: 'veskar.v1', exported_at: '',
        conversations: list.map(([s], i) => ({ id: 'c' + i, title: 'age ' + s, mode: 'cloud', model: '',
          created_at: n - s * 1000, updated_at: n - s * 1000, device_id: 'd', messages: [] })) }));
    }, [now, ages]);
    const listed = await rows(page);
    const byTitle = Object.fromEntries(listed.map((r) => [r.title, r.when]));
    assert.deepEqual(ages.map(([s]) => byTitle['age ' + s]), ages.map((r) => r[1]));
    // Newest first.
    assert.deepEqual(listed.map((r) => r.title), [...ages].sort((a, b) => a[0] - b[0]).map(([s]) => 'age ' + s));
  });

  test('delete asks first, removes every message and clears the open chat', async () => {
    await fresh();
    await ask(page, app, 'first chat', 'one');
    await page.evaluate(() => window.veskar.newConversation());
    await ask(page, app, '<b>x</b>', 'two');
    let listed = await rows(page);
    assert.deepEqual(listed.map((r) => [r.title, r.active]), [['<b>x</b>', true], ['first chat', false]]);

    // The other row's ×: the row is not opened, and Cancel keeps it.
    await page.hover('#sbList .sb-item:nth-child(2)');
    await page.click('#sbList .sb-item:nth-child(2) .sb-item-del');
    await page.waitForSelector('#veskarConfirmBackdrop', { state: 'visible' });
    let modal = await page.evaluate(() => ({
      heading: document.querySelector('.veskar-confirm-modal h3').textContent,
      text: document.querySelector('.veskar-confirm-modal p').textContent,
      ok: document.getElementById('veskarConfirmOK').className,
      z: getComputedStyle(document.getElementById('veskarConfirmBackdrop')).zIndex,
    }));
    assert.deepEqual(modal, { heading: 'Delete conversation?',
      text: 'This will permanently delete first chat and all of its messages. This cannot be undone.',
      ok: 'danger', z: '10000' });
    assert.equal((await rows(page))[0].active, true, 'the × opened its row');
    await page.click('#veskarConfirmCancel');
    assert.equal(await page.isVisible('#veskarConfirmBackdrop'), false);
    assert.equal((await rows(page)).length, 2);

    // A second question on the same dialog: a click on the backdrop answers no, and a
    // click inside the dialog answers nothing.
    const answers = await page.evaluate(async () => {
      const first = window.veskarConvos._confirmDelete('one');
      const second = window.veskarConvos._confirmDelete('two');
      document.querySelector('.veskar-confirm-modal').click();
      const stillOpen = getComputedStyle(document.getElementById('veskarConfirmBackdrop')).display;
      document.getElementById('veskarConfirmBackdrop').click();
      return [await first, await second, stillOpen,
        document.querySelectorAll('#veskarConfirmBackdrop').length];
    });
    assert.deepEqual(answers, [false, false, 'flex', 1]);

    // The active row, by a right-click: its title shows as text in the dialog.
    await page.click('#sbList .sb-item.active', { button: 'right' });
    await page.waitForSelector('#veskarConfirmBackdrop', { state: 'visible' });
    modal = await page.evaluate(() => ({
      title: document.getElementById('veskarConfirmTitle').textContent,
      bold: document.querySelectorAll('#veskarConfirmTitle b').length,
    }));
    assert.deepEqual(modal, { title: '<b>x</b>', bold: 0 });
    await screenshot(page, 'conversations-confirm');
    await page.click('#veskarConfirmOK');
    await page.waitForFunction(() => document.querySelectorAll('#sbList .sb-item').length === 1);
    assert.deepEqual(await bubbles(page), []);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.active_conversation')), null);
    let stored = await dump(page);
    assert.deepEqual(stored.conversations.map((c) => c.title), ['first chat']);
    assert.deepEqual(stored.messages.map((m) => m.content), ['first chat', 'one']);

    // The next question starts a new conversation.
    await ask(page, app, 'after delete', 'three');
    stored = await dump(page);
    assert.equal(stored.conversations.length, 2);
    const ids = new Set(stored.conversations.map((c) => c.id));
    assert.ok(stored.messages.every((m) => ids.has(m.conversation_id)), 'an orphan message is left');

    // deleteActive asks too, and deletes on yes.
    await page.evaluate(() => { window.deleted = window.veskarConvos.deleteActive(); });
    await page.click('#veskarConfirmOK');
    assert.equal(await page.evaluate(() => window.deleted), true);
    stored = await dump(page);
    assert.deepEqual(stored.conversations.map((c) => c.title), ['first chat']);
    assert.equal(stored.messages.length, 2);
    assert.equal(await page.evaluate(() => window.veskarConvos.deleteActive()), false);
    assert.deepEqual(page.errors, []);
  });

  test('fork copies every message under new ids; rename retitles', async () => {
    await fresh();
    await ask(page, app, 'source', 'a1');
    await ask(page, app, 'more', 'a2');
    const before = await dump(page);
    const forkId = await page.evaluate(() => window.veskarConvos.forkConversation());
    const after = await dump(page);
    const fork = after.conversations.find((c) => c.id === forkId);
    const src = before.conversations[0];
    assert.equal(fork.title, 'source (fork)');
    assert.equal(fork.mode, src.mode);
    assert.equal(fork.device_id, src.device_id);
    const copies = after.messages.filter((m) => m.conversation_id === forkId);
    assert.equal(copies.length, 4);
    assert.deepEqual(copies.map((m) => [m.role, m.content, m.created_at]),
      before.messages.map((m) => [m.role, m.content, m.created_at]));
    assert.ok(copies.every((m) => !before.messages.some((b) => b.id === m.id)));
    assert.equal(new Set(copies.map((m) => m.id)).size, 4);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.active_conversation')), forkId);
    assert.deepEqual((await rows(page)).map((r) => [r.title, r.active]),
      [['source (fork)', true], ['source', false]]);
    assert.equal(await page.evaluate(() => window.veskarConvos.forkConversation('no-such-id')), undefined);

    await page.evaluate(() => window.veskarConvos.renameConversation(undefined, 'Renamed'));
    assert.equal((await rows(page))[0].title, 'Renamed');
    await page.evaluate(() => window.veskarConvos.renameConversation(undefined, ''));
    assert.equal((await rows(page))[0].title, 'Renamed');
    assert.equal(await page.evaluate(() => window.veskarConvos.exportConversation('no-such-id')), '');
  });

  test('export gives the JSON and Markdown shapes, and the JSON imports back', async () => {
    await fresh();
    await page.clock.setFixedTime(new Date('2026-05-06T23:59:00Z'));
    await ask(page, app, 'q one', 'a **one**');
    await page.evaluate(() => window.veskar.newConversation());
    await ask(page, app, 'q two', 'a two');
    assert.equal(await page.evaluate(() => window.veskarConvos.exportConversation()),
      '# q two\n\n**user:** q two\n\n**assistant:** a two\n');

    await page.evaluate(() => {
      window.links = [];
      new MutationObserver((records) => records.forEach((r) => {
        r.addedNodes.forEach((n) => n.download && window.links.push('added ' + n.href.slice(0, 5)));
        r.removedNodes.forEach((n) => n.download && window.links.push('removed'));
      })).observe(document.body, { childList: true });
    });
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.evaluate(() => window.veskarConvos.exportAll())]);
    assert.match(download.suggestedFilename(), /^veskar-chats-\d{4}-\d{2}-\d{2}\.json$/);
    assert.equal(download.suggestedFilename(), 'veskar-chats-2026-05-06.json');
    const text = readFileSync(await download.path(), 'utf8');
    assert.ok(text.startsWith('{\n  "schema": "veskar.v1",\n  "exported_at": "'), text.slice(0, 60));
    const data = JSON.parse(text);
    assert.equal(text, JSON.stringify(data, null, 2));
    assert.deepEqual(Object.keys(data), ['schema', 'exported_at', 'conversations']);
    assert.match(data.exported_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(data.conversations.length, 2);
    for (const c of data.conversations) {
      assert.deepEqual(Object.keys(c).sort(), ['created_at', 'device_id', 'id', 'messages', 'mode',
        'model', 'title', 'updated_at']);
      assert.deepEqual(c.messages.map((m) => m.role), ['user', 'assistant']);
      for (const m of c.messages) {
        assert.deepEqual(Object.keys(m).sort(), ['content', 'conversation_id', 'created_at', 'id', 'role']);
        assert.equal(m.conversation_id, c.id);
      }
      assert.ok(c.messages[0].created_at < c.messages[1].created_at);
    }
    // The temporary link goes again once the download has started.
    await page.waitForFunction(() => window.links.length === 2);
    assert.deepEqual(await page.evaluate(() => window.links), ['added blob:', 'removed']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('a[download]').length), 0);

    // Into a new profile: the same records, the same Markdown.
    const oldBrowser = browser;
    browser = await startBrowser();
    const other = await browser.newPage();
    await other.goto(app.url + '/');
    await other.waitForSelector('#sbList .veskar-recents-empty');
    const bad = await other.evaluate(async (rows) => {
      const out = [];
      for (const r of rows) out.push(await window.veskarConvos.importAll(r).then(() => 'ok', (e) => e.message));
      return out;
    }, [JSON.stringify({ schema: 'other', conversations: [] }),
      JSON.stringify({ schema: 'veskar.v1', conversations: [{ id: 'x' }] }),
      JSON.stringify({ schema: 'veskar.v1', conversations: [{ id: 'x', created_at: 1, updated_at: 1,
        messages: [{ id: 'm', role: 'system', content: '', created_at: 1 }] }] })]);
    assert.deepEqual(bad, ['not a veskar.v1 export', 'conversation 0 is malformed',
      'message 0 of conversation 0 is malformed']);
    assert.equal((await dump(other)).conversations.length, 0, 'a refused import wrote something');
    assert.equal(await other.evaluate((t) => window.veskarConvos.importAll(t), text), 2);
    assert.equal(await other.evaluate((t) => window.veskarConvos.importAll(t), text), 2);
    const restored = await dump(other);
    const original = await dump(page);
    const byId = (a, b) => (a.id < b.id ? -1 : 1);
    assert.deepEqual(restored.conversations.sort(byId), original.conversations.sort(byId));
    assert.deepEqual(restored.messages.sort(byId), original.messages.sort(byId));
    const first = original.conversations.find((c) => c.title === 'q one').id;
    assert.equal(await other.evaluate((id) => window.veskarConvos.exportConversation(id), first),
      '# q one\n\n**user:** q one\n\n**assistant:** a **one**\n');
    assert.equal((await rows(other)).length, 2);
    await oldBrowser.close();
    page = other;
  });

  test('without IndexedDB or randomUUID the chat still works', async () => {
    await browser?.close();
    browser = await startBrowser();
    page = await browser.newPage();
    await page.addInitScript(() => {
      IDBFactory.prototype.open = function () { throw new Error('disk full'); };
    });
    await page.goto(app.url + '/');
    app.chat.reply({ steps: [{ write: sse('still ') }, { write: sse('here') }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('unstored'));
    assert.ok(page.logs.some((l) => l.startsWith('veskar conversations: init failed')), page.logs.join('\n'));
    assert.equal(await page.evaluate(() => document.querySelector('.veskar-bubble-assistant .answer-content').textContent.trim()), 'still here');
    assert.deepEqual(page.errors, []);

    const plain = await browser.newPage();
    await plain.addInitScript(() => { delete Crypto.prototype.randomUUID; });
    await plain.goto(app.url + '/');
    await plain.waitForSelector('#sbList .veskar-recents-empty');
    const ids = await plain.evaluate(async () => {
      window.veskarConvos.newConversation();
      const r = await window.veskarConvos.startMessage('fallback ids');
      return [typeof crypto.randomUUID, r.conversationId, r.userMessageId, r.assistantMessageId,
        localStorage.getItem('veskar.device_id')];
    });
    assert.equal(ids[0], 'undefined');
    for (const id of ids.slice(1)) assert.match(id, UUID);
    // Calls for a turn that never started are ignored.
    assert.deepEqual(await plain.evaluate(async () => {
      const c = window.veskarConvos;
      c.appendDelta(undefined, 'x');
      await c.finishMessage(undefined);
      await c.abortMessage(undefined);
      return [await c.activate('no-such-id'), await c.activate(undefined)];
    }), [false, false]);
    assert.deepEqual(plain.errors, []);
  });
});

describe('conversation store across a browser restart', () => {
  let app;
  const profile = mkdtempSync(join(tmpdir(), 'veskar-kept-profile-'));
  before(async () => { app = await launchApp({ desktop: true }); });
  after(async () => {
    await app?.close();
    rmSync(profile, { recursive: true, force: true });
  });

  test('the history is there after the browser closes and opens again', async () => {
    let browser = await startBrowser({ profile });
    let page = await browser.newPage();
    await page.goto(app.url + '/');
    await page.waitForSelector('#sbList .veskar-recents-empty');
    await ask(page, app, 'kept across restarts', 'a *kept* answer');
    const before = await dump(page);
    await browser.close();

    browser = await startBrowser({ profile });
    try {
      page = await browser.newPage();
      await page.goto(app.url + '/');
      await page.waitForSelector('#sbList .sb-item.active');
      assert.deepEqual((await rows(page)).map((r) => r.title), ['kept across restarts']);
      await page.click('#sbList .sb-item');
      await page.waitForFunction(() => document.querySelectorAll('.veskar-bubble').length === 2);
      assert.deepEqual((await bubbles(page)).map((b) => b.text), ['▸ kept across restarts', 'a kept answer']);
      assert.deepEqual(await dump(page), before);
      assert.deepEqual(page.errors, []);
    } finally {
      await browser.close();
    }
  });
});

// Answers streamed in small pieces through the service's relay, as a model writes them:
// what the page draws while they arrive and once they have ended is what one render of
// the whole text gives, the turn is stored whatever the view does, and a stream that
// breaks off is said to be cut.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

// A small seeded generator, so a failing cut of the stream can be run again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// The answer as frames of `min` to `max` characters, `gap` ms apart (a range [lo, hi]).
function pieces(text, { min, max, gap, seed = 7 }) {
  const next = random(seed);
  const steps = [];
  for (let i = 0; i < text.length;) {
    const n = min + Math.floor(next() * (max - min + 1));
    steps.push({ write: sse(text.slice(i, i + n)) });
    i += n;
    steps.push({ delay: gap[0] + Math.floor(next() * (gap[1] - gap[0] + 1)) });
  }
  return steps;
}

// The pace of a model, and a quicker one that cuts the text in other places.
const SLOW = { min: 3, max: 8, gap: [30, 100] };
const QUICK = { min: 1, max: 13, gap: [0, 12], seed: 11 };

// Markup of an element as a comparison sees it: whitespace-only text beside or around
// blocks dropped, and the open state of sections left out.
function normalisedInPage(root) {
  const BLOCKS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'TABLE',
    'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'BLOCKQUOTE', 'PRE', 'HR', 'DETAILS', 'SUMMARY', 'DIV',
    'SECTION', 'DL', 'DT', 'DD', 'FIGURE']);
  const isBlock = (n) => n && n.nodeType === 1 && BLOCKS.has(n.nodeName);
  const copy = root.cloneNode(true);
  const walk = (el) => {
    for (const n of [...el.childNodes]) {
      if (n.nodeType === 3 && !n.data.trim() && el.nodeName !== 'PRE' && el.nodeName !== 'CODE' &&
          (el === copy || isBlock(el) || isBlock(n.previousSibling) || isBlock(n.nextSibling))) {
        n.remove();
      } else if (n.nodeType === 1) {
        if (n.nodeName === 'DETAILS') n.removeAttribute('open');
        walk(n);
      }
    }
  };
  walk(copy);
  return copy.innerHTML;
}

// The last answer's markup and that of one render of `text`, both normalised.
const finishedAndOnce = (page, text) => page.evaluate(([t, fn]) => {
  const normalise = new Function('return ' + fn)();
  const all = document.querySelectorAll('.veskar-bubble-assistant .answer-content');
  const shown = all[all.length - 1];
  const once = document.createElement('div');
  once.innerHTML = window.veskar.renderMarkdown(t);
  return { shown: normalise(shown), once: normalise(once) };
}, [text, normalisedInPage.toString()]);

// The stored messages of every conversation, oldest first.
const storedMessages = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const req = indexedDB.open('veskar', 1);
  req.onerror = () => reject(req.error);
  req.onsuccess = () => {
    const d = req.result;
    const t = d.transaction(['messages']);
    const m = t.objectStore('messages').getAll();
    t.oncomplete = () => {
      d.close();
      resolve(m.result.sort((a, b) => a.created_at - b.created_at));
    };
  };
}));

const TABLE_FIRST = '| Module | CPU | PG |\n|:--|--:|--:|\n| 200mm AutoCannon II | 12 | 6 |\n' +
  '| Damage Control II | 30 | 1 |\n\nThat is all.\n';
const TABLE_AFTER_FENCE = 'The fit:\n\n```text\n[Rifter, Brawler]\nDamage Control II\n```\n' +
  '| Module | CPU |\n|--|--:|\n| Damage Control II | 30 |\n| 200mm AutoCannon II | 12 |\n\nDone.\n';

// Reference definitions after a block that is drawn as it grows.
const REF_AFTER_TABLE = 'See [the wiki][1].\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[1]: https://wiki.invalid\n';
const REF_AFTER_FENCE_AND_TABLE = 'See [the fit][1]:\n\n```text\n[Rifter, Brawler]\nDamage Control II\n```\n' +
  '| Module | CPU |\n|--|--:|\n| Damage Control II | 30 |\n\n[1]: https://wiki.invalid/rifter\n';
const CODE_BLANK_LAST = 'Code:\n\n```text\nline one\n\n```\n\nAfter.\n';

// Answer shapes whose live drawing used to differ from one render of the whole text. A
// shape may also be held: the stream stops before the last `at` until the page shows the
// open block drawn as it grows (an element of `selector` whose text is `shows`), so the
// block's own end is what draws it however the pieces fall.
const SHAPES = [
  ['indented list continuation', '1.  Fit the ship\n\n    Put the modules in the racks.\n\n' +
    '2.  Undock\n\n    Warp to the site.\n\nFly safe.\n'],
  ['nested list after a blank line', '- Tank\n\n  - Shield booster\n  - Hardener\n\n- Guns\n\n' +
    '  - Autocannons\n\nThat is the fit.\n'],
  ['loose list', '- one\n\n- two\n\n- three\n\nAfter the list.\n'],
  ['reference links', 'Read [the wiki][1] and [the forum][2] first.\n\nThen fly.\n\n' +
    '[1]: https://wiki.example.test/rifter\n[2]: https://forum.example.test/\n'],
  ['a text line after a table', '| a | b |\n|--|--|\n| 1 | 2 |\ntext after the table\n\nEnd.\n'],
  ['headings', '# Title\n\nIntro line.\n\n## Part two\nText under it.\n\nSetext\n======\n\nLast.\n'],
  ['HTML blocks', '<details>\n<summary>More</summary>\n\nHidden **text**.\n\n</details>\n\n' +
    '<div>\nA block\n</div>\n\nAfter.\n'],
  ['a code block', 'Run this:\n\n```bash\necho one\n\necho two\n```\n\n    indented code\n\n' +
    'Done.\n'],
  ['a quote and a rule', '> Quoted line\nlazy continuation\n\n---\n\n* star list\n* second\n'],
  ['a tight list of many items', Array.from({ length: 40 }, (_, i) => `${i + 1}. item ${i}\n`).join('') +
    '\nAfter.\n'],
  ['a code block whose last line is blank', CODE_BLANK_LAST,
    { at: '```\n\nAfter', selector: 'pre code', shows: 'line one\n\n' }],
  ['a reference after a table', REF_AFTER_TABLE, { at: '[1]:', selector: 'tbody td', shows: '2' }],
  ['a reference after a fence and a table', REF_AFTER_FENCE_AND_TABLE,
    { at: '[1]:', selector: 'tbody td', shows: '30' }],
  ['a reference after a list', 'Read [the guide][g].\n\n- one\n- two\n\n[g]: https://guide.invalid\n',
    { at: '[g]:', selector: 'li', shows: 'two' }],
  ['a reference after a code block', 'See [the docs][d].\n\n```text\ncode\n```\n[d]: https://docs.invalid\n',
    { at: '```\n[d]', selector: 'pre code', shows: 'code\n' }],
  ['a reference inside an HTML block', '<details>\n<summary>Links</summary>\n\n[h]: https://h.invalid\n\n' +
    '</details>\n\nSee [h].\n'],
];

describe('streamed answers', () => {
  let app, browser, page;
  before(async () => {
    app = await launchApp();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.newPage();
    await page.goto(app.url + '/');
    // Each test's turns go to a conversation of their own.
    await page.evaluate(() => window.veskarConvos.newConversation());
    app.chat.requests.length = 0;
    app.chat.replies.length = 0;
  });

  // Sends `question` and waits until its turn has ended and its answer is stored.
  async function ask(question, steps) {
    app.chat.reply({ steps });
    const before = (await storedMessages(page)).length;
    await page.evaluate((q) => window.veskar.send(q), question);
    await until(async () => {
      const msgs = await storedMessages(page);
      return msgs.length === before + 2 && msgs[msgs.length - 1].content !== '' && msgs;
    }, 'the answer to ' + JSON.stringify(question) + ' stored');
    return storedMessages(page);
  }

  test('an answer that opens with a table, or has one right after a fence, is drawn and stored', async () => {
    for (const [name, text] of [['table first', TABLE_FIRST], ['table after a fence', TABLE_AFTER_FENCE]]) {
      const msgs = await ask(name, [...pieces(text, SLOW), { write: DONE }]);
      assert.equal(msgs[msgs.length - 1].content, text, name);
      const got = await finishedAndOnce(page, text);
      assert.equal(got.shown, got.once, name);
      const rows = await page.evaluate(() => [...document.querySelectorAll('.veskar-bubble-assistant')]
        .pop().querySelectorAll('table tbody tr').length);
      assert.equal(rows, 2, name);
    }
    await screenshot(page, 'streamed-tables');
    // A reload replays what was stored.
    await page.reload();
    const id = await page.evaluate(() => localStorage.getItem('veskar.active_conversation'));
    await page.evaluate((c) => window.veskarConvos.activate(c), id);
    const replayed = await page.evaluate(() => [...document.querySelectorAll(
      '.veskar-bubble-assistant .answer-content')].map((c) => c.querySelectorAll('tbody tr').length));
    assert.deepEqual(replayed, [2, 2]);
    assert.deepEqual(page.errors, []);
  });

  test('a finished answer is one render of its whole text, however it was cut', async () => {
    for (const [name, text, hold] of SHAPES) {
      const paces = [['model pace', SLOW], ['quick pieces', QUICK]];
      if (hold) paces.push(['held while it grows', SLOW, hold]);
      for (const [pace, how, held] of paces) {
        const label = `${name} (${pace})`;
        const at = held ? text.lastIndexOf(held.at) : text.length;
        assert.ok(at > 0, label);
        const steps = [...pieces(text.slice(0, at), how)];
        if (held) steps.push({ waitFor: label }, ...pieces(text.slice(at), how));
        const earlier = await page.locator('.veskar-bubble-assistant').count();
        const asked = ask(label, [...steps, { write: DONE }]);
        if (held) {
          // This turn's answer, not the last one's, which may show the same.
          await page.waitForFunction(({ selector, shows, n }) => {
            const shown = document.querySelectorAll('.veskar-bubble-assistant .answer-content')[n];
            return shown && [...shown.querySelectorAll(selector)].some((e) => e.textContent === shows);
          }, { ...held, n: earlier });
          app.chat.release(label);
        }
        const msgs = await asked;
        assert.equal(msgs[msgs.length - 1].content, text, label);
        const got = await finishedAndOnce(page, text);
        assert.equal(got.shown, got.once, label);
      }
    }
    assert.deepEqual(page.errors, []);
  });

  test('only an answer with a reference definition is rendered whole at its end', async () => {
    // Counts the text handed to the renderer in each call, after the answer has arrived.
    await page.evaluate(() => {
      window.calls = [];
      const marked = window.marked;
      window.marked = { ...marked, parse: (s, ...rest) => { window.calls.push(s.length); return marked.parse(s, ...rest); } };
    });
    const cases = [['reference links', SHAPES[3][1], true], ['loose list', SHAPES[2][1], false],
      ['indented list continuation', SHAPES[0][1], false], ['table first', TABLE_FIRST, false],
      ['a reference after a table', REF_AFTER_TABLE, true]];
    for (const [name, text, whole] of cases) {
      await page.evaluate(() => { window.calls.length = 0; });
      await ask(name, [...pieces(text, QUICK), { write: DONE }]);
      const calls = await page.evaluate(() => window.calls);
      assert.equal(calls.includes(text.length), whole, name + ' ' + JSON.stringify(calls));
      const got = await finishedAndOnce(page, text);
      assert.equal(got.shown, got.once, name);
    }
    assert.deepEqual(page.errors, []);
  });

  test('a view that fails still ends with the whole answer drawn and stored', async () => {
    // The renderer fails for any text but the whole answer's: only the end's fallback,
    // one render of the whole text, can draw it.
    const text = TABLE_FIRST;
    await page.evaluate((whole) => {
      const marked = window.marked;
      window.marked = { ...marked, parse: (s, ...rest) => {
        if (s !== whole) throw new TypeError('renderer broke');
        return marked.parse(s, ...rest);
      } };
    }, text);
    const msgs = await ask('broken view', [...pieces(text, QUICK), { write: DONE }]);
    assert.equal(msgs[msgs.length - 1].content, text);
    const got = await finishedAndOnce(page, text);
    assert.equal(got.shown, got.once);
    assert.equal(await page.locator('.veskar-report-answer').count(), 1);
  });

  test('a stream that ends without [DONE] is cut, live and on replay', async () => {
    const rows = [
      // [name, frames, stored content, note shown]
      ['cut after some text', [sse('Half an '), sse('answer')], 'Half an answer', true],
      ['cut before any text', [': keep-alive\n\n'], '', true],
      ['cut inside a frame', [sse('Kept'), 'data: {"choices":[{"delta":{"content":"lost"'], 'Kept', true],
      ['[DONE] without its blank line', [sse('Whole'), 'data: [DONE]'], 'Whole', false],
      ['[DONE] closing the stream', [sse('Whole too'), DONE], 'Whole too', false],
    ];
    for (const [name, frames, content, cut] of rows) {
      await page.evaluate(() => { window.veskar.lastError = null; });
      app.chat.reply({ steps: frames.map((write) => ({ write })) });
      await page.evaluate((q) => window.veskar.send(q), name);
      const note = '[error: the answer was cut off]';
      const live = await page.evaluate(() => {
        const bubble = [...document.querySelectorAll('.veskar-bubble-assistant')].pop();
        const banner = document.querySelector('.veskar-error-banner');
        return { text: bubble.querySelector('.answer-content').textContent.trim(),
          notes: bubble.querySelectorAll('.veskar-error-note').length,
          report: bubble.querySelectorAll('.veskar-report-answer').length,
          banner: banner ? banner.textContent : null,
          lastError: window.veskar.lastError ? window.veskar.lastError.message : null };
      });
      if (cut) {
        assert.deepEqual(live, { text: content ? content + '\n' + note : note, notes: 1, report: 1,
          banner: '⚠ chat error: the answer was cut off', lastError: 'the answer was cut off' }, name);
      } else {
        assert.deepEqual(live, { text: content, notes: 0, report: 1, banner: null, lastError: null }, name);
      }
      const msgs = await until(async () => {
        const m = await storedMessages(page);
        const last = m[m.length - 1];
        return last && last.role === 'assistant' && (last.content || last.notice) && m;
      }, name + ' stored');
      const stored = msgs[msgs.length - 1];
      assert.equal(stored.content, content, name);
      assert.deepEqual(stored.notice, cut ? { kind: 'error', text: note } : undefined, name);
    }
    await screenshot(page, 'streamed-cut-off');
    // The replay says the same as the live turns did.
    await page.reload();
    const id = await page.evaluate(() => localStorage.getItem('veskar.active_conversation'));
    await page.evaluate((c) => window.veskarConvos.activate(c), id);
    const replayed = await page.evaluate(() => [...document.querySelectorAll('.veskar-bubble-assistant')]
      .map((b) => [b.querySelector('.answer-content').textContent.trim(),
        b.querySelectorAll('.veskar-error-note').length]));
    assert.deepEqual(replayed, [['Half an answer\n[error: the answer was cut off]', 1],
      ['[error: the answer was cut off]', 1], ['Kept\n[error: the answer was cut off]', 1],
      ['Whole', 0], ['Whole too', 0]]);
    assert.deepEqual(page.errors, []);
  });
});

// The bug-report dialog as a player uses it: a general report from the sidebar, a report
// on one answer with its transcript masked, and every way a report can fail. Issues land
// at a fake tracker through the real router. The service allows five reports an hour per
// address, so each group of at most five reports has a server of its own.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

// A stand-in conversation store whose transcript holds what masking must catch.
const TRANSCRIPT = '# Chat\n\n**user:** killmail 12345678 in 2026, id 0b1e2c3d-1234-4a5b-8c9d-0e1f2a3b4c5d, ' +
  'fit 123\n\n**assistant:** ok';
function installStore(transcript) {
  let n = 0;
  window.veskarConvos = {
    async startMessage() { n += 1; return { conversationId: 'c1', userMessageId: 'u' + n, assistantMessageId: 'a' + n }; },
    appendDelta() {}, async finishMessage() {}, async abortMessage() {}, newConversation() {}, refreshSidebar() {},
    async exportConversation() { return transcript; },
  };
}

const dialog = (page) => page.evaluate(() => [...document.querySelectorAll('.veskar-modal-back')].map((b) => ({
  heading: b.querySelector('.veskar-modal').firstElementChild.textContent,
  title: b.querySelector('#brTitle').value, titleHint: b.querySelector('#brTitle').placeholder,
  body: b.querySelector('#brBody').value, bodyHint: b.querySelector('#brBody').placeholder,
  rows: b.querySelector('#brBody').rows,
  boxes: [...b.querySelectorAll('input[type=checkbox]')].map((c) => [c.id, c.parentNode.textContent, c.checked]),
  status: b.querySelector('#brStatus').textContent,
  buttons: [...b.querySelectorAll('button')].map((x) => [x.id, x.className, x.textContent]),
})));

describe('bug report: filing', () => {
  let app, browser, page;
  // What the page posted, in order.
  const posted = [];
  async function freshPage() {
    if (page) await page.close();
    page = await browser.newPage();
    page.on('request', (r) => {
      if (r.url().endsWith('/api/bug-report')) posted.push(JSON.parse(r.postData()));
    });
  }
  before(async () => {
    app = await launchApp({ desktop: true, github: true });
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });

  // An answer in the chat, reported through its own report action.
  async function reportAnswer(question, answer) {
    app.chat.reply({ steps: [{ write: sse(answer) }, { write: DONE }] });
    await page.evaluate((q) => window.veskar.send(q), question);
    await page.locator('.veskar-report-answer').last().click();
    return page.locator('.veskar-modal-back').last();
  }

  test('a general report from the sidebar is filed and its dialog closes', async () => {
    await freshPage();
    await page.clock.install();
    await page.goto(app.url + '/');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.click('#bugReportBtn');
    assert.deepEqual(await dialog(page), [{
      heading: 'Report a bug', title: '', titleHint: 'Short summary', body: '',
      bodyHint: 'What happened? What did you expect?', rows: 6, boxes: [], status: '',
      buttons: [['brCancel', 'btn', 'Cancel'], ['brSend', 'btn primary', 'Send report']],
    }]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'brTitle');
    await page.fill('#brTitle', '  Settings do not save  ');
    await page.fill('#brBody', '\n Clicked save, reloaded, gone. \n');
    for (const [w, h] of [[1400, 900], [1024, 640]]) {
      await page.setViewportSize({ width: w, height: h });
      await screenshot(page, `bugreport-general-${w}`);
    }
    await page.click('#brSend');
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.startsWith('Thanks'));
    const status = await page.evaluate(() => {
      const s = document.querySelector('#brStatus');
      const a = s.querySelector('a');
      return [s.textContent, a.getAttribute('href'), a.target, a.rel, document.querySelector('#brSend').disabled];
    });
    assert.deepEqual(status, ['Thanks! Filed as #42.', 'https://tracker.test/issues/42', '_blank',
      'noopener noreferrer', true]);
    const version = await page.evaluate(() => document.documentElement.dataset.appVersion);
    assert.deepEqual(posted[0], { title: 'Settings do not save', body: 'Clicked save, reloaded, gone.',
      category: 'bug', surface: 'desktop', appVersion: version, answerRef: '', inferenceMode: 'cloud' });
    const issue = app.github.issues[0];
    assert.equal(issue.path, '/repos/veskar/tracker/issues');
    assert.equal(issue.body.title, 'Settings do not save');
    assert.ok(issue.body.body.startsWith('Clicked save, reloaded, gone.\n\n---\n- surface: `desktop`'), issue.body.body);
    await page.clock.runFor(2499);
    assert.equal(await page.locator('.veskar-modal-back').count(), 1);
    await page.clock.runFor(1);
    assert.equal(await page.locator('.veskar-modal-back').count(), 0);
    await page.clock.resume(); // the clock is the browser context's, shared with later pages
    assert.deepEqual(page.errors, []);
  });

  test('an answer report quotes the answer and attaches the transcript, masked when asked', async () => {
    await freshPage();
    await page.goto(app.url + '/');
    await page.evaluate(installStore, TRANSCRIPT);
    const question = 'Why did my Gila lose 12345 EHP? '.repeat(4).slice(0, 100);
    await reportAnswer(question, 'line1 with 98765\nline2 for 0b1e2c3d-1234-4a5b-8c9d-0e1f2a3b4c5d');
    const [shown] = await dialog(page);
    assert.equal(shown.title, 'Bad answer: ' + question.slice(0, 80));
    assert.equal(shown.body, "What's wrong with this answer?\n\n");
    assert.deepEqual(shown.boxes, [['brAttach', 'Attach the chat (transcript) to help debugging', false],
      ['brRedact', 'Redact numbers & IDs', false]]);
    for (const [w, h] of [[1400, 900], [1024, 640]]) {
      await page.setViewportSize({ width: w, height: h });
      await screenshot(page, `bugreport-answer-${w}`);
    }
    await page.fill('#brBody', 'It made up a number.');
    await page.check('#brAttach');
    await page.check('#brRedact');
    await page.click('#brSend');
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.startsWith('Thanks'));
    const sent = posted[posted.length - 1];
    assert.equal(sent.answerRef, 'a1');
    assert.equal(sent.body, 'It made up a number.\n\n### Reported AI answer\n\n> line1 with ####\n> line2 for <id>' +
      '\n\n<details><summary>Chat transcript</summary>\n\n# Chat\n\n**user:** killmail #### in ####, id <id>, ' +
      'fit 123\n\n**assistant:** ok\n\n</details>');
    const issue = app.github.issues[app.github.issues.length - 1].body.body;
    assert.ok(issue.includes('### Reported AI answer\n\n> line1 with ####\n> line2 for <id>'), issue);
    assert.ok(!/98765|12345678|0b1e2c3d/.test(issue), issue);
    assert.ok(issue.includes('- answer-ref: `a1`'), issue);

    // Unmasked, the transcript and the answer go as they are.
    await reportAnswer('second', 'plain 98765');
    await page.locator('.veskar-modal-back').last().locator('#brAttach').check();
    await page.locator('.veskar-modal-back').last().locator('#brSend').click();
    await until(() => posted.length === 3, 'the third report');
    assert.equal(posted[2].body, "What's wrong with this answer?\n\n### Reported AI answer\n\n> plain 98765" +
      '\n\n<details><summary>Chat transcript</summary>\n\n' + TRANSCRIPT + '\n\n</details>');
    assert.deepEqual(page.errors, []);
  });

  test('Send waits for the report on its way; the transcript needs a store', async () => {
    await page.goto(app.url + '/');
    await page.evaluate(installStore, TRANSCRIPT);
    await reportAnswer('third', 'answer 2468 here');
    await page.evaluate(() => { window.veskarConvos = undefined; });
    let release;
    const held = new Promise((r) => { release = r; });
    const normal = app.github.reply;
    app.github.reply = async () => { await held; return normal(); };
    const issuesBefore = app.github.issues.length;
    await page.check('#brAttach');
    await page.check('#brRedact');
    await page.click('#brSend');
    await until(() => app.github.issues.length > issuesBefore, 'the held issue');
    const during = await page.evaluate(() => [document.querySelector('#brSend').disabled,
      document.querySelector('#brStatus').textContent]);
    assert.deepEqual(during, [true, 'Sending…']);
    await page.click('#brSend', { force: true });
    release();
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.startsWith('Thanks'));
    app.github.reply = normal;
    assert.equal(app.github.issues.length, issuesBefore + 1);
    assert.equal(posted.length, 4);
    assert.equal(posted[3].body, "What's wrong with this answer?\n\n### Reported AI answer\n\n> answer #### here");
  });

  test('a tracker failure, then the hourly limit, keep the dialog for another try', async () => {
    await page.goto(app.url + '/');
    app.github.reply = () => ({ status: 500, body: { message: 'down' } });
    await page.click('#bugReportBtn');
    await page.fill('#brTitle', 'fifth');
    await page.click('#brSend');
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.startsWith('Could'));
    assert.equal(await page.textContent('#brStatus'), 'Could not file the report (502).');
    // The sixth report within the hour: the service refuses it before the tracker.
    const issues = app.github.issues.length;
    await page.click('#brSend');
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.endsWith('(429).'));
    const [left] = await dialog(page);
    assert.deepEqual([left.title, left.status, await page.evaluate(() => document.querySelector('#brSend').disabled)],
      ['fifth', 'Could not file the report (429).', false]);
    assert.equal(app.github.issues.length, issues);
    await page.click('#brCancel');
    assert.equal(await page.locator('.veskar-modal-back').count(), 0);
  });
});

describe('bug report: the dialog itself', () => {
  let app, gated, browser, page;
  before(async () => {
    app = await launchApp(); // reporting not configured, a web page
    gated = await launchApp({ auth: true, github: true });
    browser = await startBrowser();
    page = await browser.newPage();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
    await gated?.close();
  });

  test('every refusal shows its own line and leaves the fields as typed', async () => {
    const rows = [
      ['not configured', app, null, 'Could not file the report (503).'],
      ['the tester gate', gated, null, 'You need to be signed in with the tester role.'],
      ['no connection', app, (route) => route.abort(), 'Network error sending the report.'],
      ['an unreadable reply', app, (route) => route.fulfill({ status: 201, body: 'not json' }),
        'Network error sending the report.'],
    ];
    for (const [label, server, route, want] of rows) {
      await page.goto(server.url + '/');
      if (route) await page.route('**/api/bug-report', route);
      const posted = page.waitForRequest('**/api/bug-report');
      await page.evaluate(() => window.veskarBugReport.open({ prefillTitle: 'T', prefillBody: 'B' }));
      await page.click('#brSend');
      const req = await posted;
      await page.waitForFunction(() => !['', 'Sending…'].includes(document.querySelector('#brStatus').textContent));
      const [d] = await dialog(page);
      assert.deepEqual([d.status, d.title, d.body], [want, 'T', 'B'], label);
      assert.equal(JSON.parse(req.postData()).surface, 'web', label);
      assert.equal(await page.evaluate(() => document.querySelector('#brSend').disabled), false, label);
      if (route) await page.unroute('**/api/bug-report');
    }
    assert.deepEqual(gated.github.issues, []);
  });

  test('an empty title asks for one and sends nothing', async () => {
    await page.goto(app.url + '/');
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/bug-report')) sent.push(r); });
    await page.click('#bugReportBtn');
    await page.fill('#brTitle', '   ');
    await page.fill('#brBody', 'no title');
    await page.click('#brSend');
    assert.equal(await page.textContent('#brStatus'), 'Please add a short summary.');
    assert.deepEqual(sent, []);
  });

  test('two dialogs keep their own fields; a click outside closes only the dialog clicked', async () => {
    await page.goto(app.url + '/');
    await page.evaluate(() => {
      window.veskarBugReport.open({ prefillTitle: 'first', answerText: 'a' });
      window.veskarBugReport.open({ prefillTitle: '<b>second</b>', prefillBody: '<img src=x onerror="window.__p=1">' });
    });
    const second = page.locator('.veskar-modal-back').nth(1);
    await second.locator('#brTitle').fill('second, edited');
    let both = await dialog(page);
    assert.deepEqual(both.map((d) => [d.title, d.body, d.boxes.length]),
      [['first', '', 2], ['second, edited', '<img src=x onerror="window.__p=1">', 0]]);
    assert.equal(await page.evaluate(() => typeof window.__p), 'undefined');
    // Inside the dialog nothing closes; on the backdrop the top dialog goes.
    await second.locator('.veskar-modal').click();
    assert.equal(await page.locator('.veskar-modal-back').count(), 2);
    await page.mouse.click(5, 5);
    both = await dialog(page);
    assert.deepEqual(both.map((d) => d.title), ['first']);
    assert.deepEqual(page.errors, []);
  });
});

describe('bug report: masking before cutting, and Escape', () => {
  let app, browser, page;
  const posted = [];
  before(async () => {
    app = await launchApp({ desktop: true, github: true });
    browser = await startBrowser();
    page = await browser.newPage();
    page.on('request', (r) => {
      if (r.url().endsWith('/api/bug-report')) posted.push(JSON.parse(r.postData()));
    });
    await page.goto(app.url + '/');
    await page.waitForSelector('#sbList .veskar-recents-empty');
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });

  const UUID = '0b1e2c3d-1234-4a5b-8c9d-0e1f2a3b4c5d';

  test('a masked report hides the ids and numbers that the title cuts would split', async () => {
    // The 80-character title cut and the store's 60-character title cut both fall inside
    // the id, which the mask only knows whole.
    const question = 'Why did this fit die? '.repeat(2).slice(0, 34) + ' km 12345678 id ' + UUID + ' now';
    const at = question.indexOf(UUID);
    assert.ok(at < 57 && at < 80 && at + UUID.length > 80);
    app.chat.reply({ steps: [{ write: sse('It had 4321 EHP.') }, { write: DONE }] });
    await page.fill('#composerInput', question);
    await page.press('#composerInput', 'Enter');
    await page.locator('.veskar-report-answer').last().click();
    const stored = await page.evaluate(() => document.querySelector('#sbList .sb-item .title-text').textContent);
    assert.ok(stored.endsWith('…') && stored.includes(UUID.slice(0, 4)), stored);
    await page.check('#brAttach');
    await page.check('#brRedact');
    await page.click('#brSend');
    await page.waitForFunction(() => document.querySelector('#brStatus').textContent.startsWith('Thanks'));
    const sent = posted[posted.length - 1];
    const masked = question.replace(UUID, '<id>').replace('12345678', '####');
    assert.equal(sent.title, 'Bad answer: ' + masked.slice(0, 80));
    const heading = sent.body.split('\n').find((l) => l.startsWith('# '));
    assert.equal(heading, '# ' + (masked.length > 60 ? masked.slice(0, 57) + '…' : masked));
    const issue = app.github.issues[app.github.issues.length - 1].body;
    for (const text of [issue.title, issue.body]) {
      assert.ok(!/12345678|4321|0b1e|4a5b|8c9d/.test(text), text);
    }

    // Unmasked, the title is the prefilled one; a title the player typed is masked whole.
    await page.locator('.veskar-report-answer').last().click();
    await page.locator('.veskar-modal-back').last().locator('#brSend').click();
    await until(() => posted.length === 2, 'the unmasked report');
    assert.equal(posted[1].title, 'Bad answer: ' + question.slice(0, 80));
    await page.locator('.veskar-report-answer').last().click();
    const last = page.locator('.veskar-modal-back').last();
    await last.locator('#brTitle').fill('Kill 87654321 of ' + UUID);
    await last.locator('#brRedact').check();
    await last.locator('#brSend').click();
    await until(() => posted.length === 3, 'the typed title');
    assert.equal(posted[2].title, 'Kill #### of <id>');
    assert.deepEqual(page.errors, []);
  });

  test('a question written on two lines is masked whole, its lines joined with a blank', async () => {
    // Shift+Enter breaks the question; the title field keeps no line break, and the
    // title's 80-character cut falls inside the id.
    const first = 'Why did my ship';
    const second = 'see killmail 12345678 and fit ' + UUID + ' die?';
    const joined = first + ' ' + second;
    const at = joined.indexOf(UUID);
    assert.ok(at < 80 && at + UUID.length > 80);
    app.chat.reply({ steps: [{ write: sse('It had no tank.') }, { write: DONE }] });
    const reports = await page.locator('.veskar-report-answer').count();
    await page.fill('#composerInput', first);
    await page.press('#composerInput', 'Shift+Enter');
    await page.type('#composerInput', second);
    await page.press('#composerInput', 'Enter');
    await page.waitForFunction((n) => document.querySelectorAll('.veskar-report-answer').length > n, reports);
    await page.locator('.veskar-report-answer').last().click();
    const back = page.locator('.veskar-modal-back').last();
    assert.equal(await back.locator('#brTitle').inputValue(), 'Bad answer: ' + joined.slice(0, 80));
    await back.locator('#brRedact').check();
    const before = posted.length;
    await back.locator('#brSend').click();
    await until(() => posted.length === before + 1, 'the masked report');
    const masked = joined.replace(UUID, '<id>').replace('12345678', '####');
    assert.equal(posted[before].title, 'Bad answer: ' + masked.slice(0, 80));
    assert.ok(!/12345678|0b1e|4a5b|8c9d|shipsee/.test(posted[before].title), posted[before].title);
    assert.deepEqual(page.errors, []);
  });

  test('Escape closes the bug-report dialog in front, and the delete confirmation', async () => {
    await page.evaluate(() => {
      document.querySelectorAll('.veskar-modal-back').forEach((b) => b.remove());
      window.veskarBugReport.open({ prefillTitle: 'first' });
      window.veskarBugReport.open({ prefillTitle: 'second' });
    });
    await page.keyboard.press('Escape');
    assert.deepEqual(await dialog(page).then((d) => d.map((x) => x.title)), ['first']);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.veskar-modal-back').count(), 0);

    await page.click('#sbList .sb-item', { button: 'right' });
    await page.waitForSelector('#veskarConfirmBackdrop', { state: 'visible' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('#veskarConfirmBackdrop', { state: 'hidden' });
    assert.equal(await page.locator('#sbList .sb-item').count(), 1, 'Escape deleted the conversation');
    // Escape answers no: deleteActive reports nothing deleted.
    await page.evaluate(() => { window.answer = window.veskarConvos.deleteActive(); });
    await page.waitForSelector('#veskarConfirmBackdrop', { state: 'visible' });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.answer), false);
    assert.deepEqual(page.errors, []);
  });
});

// The chat as a player uses it: a question streams back into rendered Markdown, stop
// keeps what arrived, refusals and failures show their notices, hostile answers are inert.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { codeLines, mixedLines, tableLines } from './long_answers.mjs';
import { screenshot, startBrowser } from './harness.mjs';

// A stand-in conversation store that records what the chat script asks of it.
function installStore() {
  let n = 0;
  window.storeCalls = [];
  window.veskarConvos = {
    async startMessage(t) {
      n += 1;
      window.storeCalls.push(['start', t]);
      return { conversationId: 'c1', userMessageId: 'u' + n, assistantMessageId: 'a' + n };
    },
    appendDelta(id, p) { window.storeCalls.push(['delta', id, p]); },
    async finishMessage(id) { window.storeCalls.push(['finish', id]); },
    async abortMessage(id) { window.storeCalls.push(['abort', id]); },
    newConversation() { window.storeCalls.push(['new']); },
    refreshSidebar() { window.storeCalls.push(['refresh']); },
  };
}

const lastAnswer = (page) => page.evaluate(() => {
  const all = document.querySelectorAll('.veskar-bubble-assistant .answer-content');
  return all.length ? all[all.length - 1].textContent.trim() : null;
});

describe('chat', () => {
  let app, gated, browser, page;
  before(async () => {
    app = await launchApp();
    gated = await launchApp({ auth: true });
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
    await gated?.close();
  });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.newPage();
    await page.goto(app.url + '/');
    await page.evaluate(installStore);
    app.chat.requests.length = 0;
    app.chat.replies.length = 0;
  });

  test('an answer streams in as Markdown while the stream is open', async () => {
    app.chat.reply({ steps: [{ write: sse('# Head\n\npart') }, { waitFor: 'stream-1' },
      { write: sse(' two') }, { write: DONE }] });
    await page.fill('#composerInput', 'How does capacitor work?');
    await page.press('#composerInput', 'Enter');
    await page.waitForSelector('.veskar-bubble-assistant .answer-content h1');
    const during = await page.evaluate(() => ({
      content: document.querySelector('.veskar-bubble-assistant .answer-content').textContent,
      stopping: document.querySelector('.composer .send').classList.contains('is-stopping'),
      label: document.querySelector('.composer .send').textContent,
      composer: document.getElementById('composerInput').value,
      report: document.querySelectorAll('.veskar-report-answer').length,
    }));
    assert.ok(!during.content.includes('⏳ thinking…'));
    assert.deepEqual([during.stopping, during.label, during.composer, during.report],
      [true, '■ STOP', '', 0]);
    await screenshot(page, 'chat-streaming');
    app.chat.release('stream-1');
    await page.waitForSelector('.veskar-report-answer');
    const done = await page.evaluate(() => ({
      h1: document.querySelector('.veskar-bubble-assistant h1').textContent,
      p: document.querySelector('.veskar-bubble-assistant p').textContent,
      label: document.querySelector('.composer .send').textContent,
      stopping: document.querySelector('.composer .send').classList.contains('is-stopping'),
      title: document.querySelector('.composer .send').title,
      asked: document.querySelector('.veskar-bubble-user .q-asked').textContent,
      calls: window.storeCalls,
    }));
    assert.deepEqual(done.calls, [['start', 'How does capacitor work?'],
      ['delta', 'a1', '# Head\n\npart'], ['delta', 'a1', ' two'], ['finish', 'a1']]);
    assert.deepEqual([done.h1, done.p, done.label, done.stopping, done.title, done.asked],
      ['Head', 'part two', '▸ SEND ↵', false, 'Send (Enter)', '▸ How does capacitor work?']);
    await screenshot(page, 'chat-answered');
    assert.deepEqual(page.errors, []);
  });

  test('frames are read however the stream cuts them', async () => {
    const rows = [
      ['two events in one write', [sse('a') + sse('b'), DONE], 'ab'],
      ['one event split mid-JSON', ['data: {"choices":[{"delta":{"con', 'tent":"xy"}}]}\n\n', DONE], 'xy'],
      ['data: without a blank', ['data:{"choices":[{"delta":{"content":"c1"}}]}\n\n', DONE], 'c1'],
      ['[DONE] mid-frame', ['data: {"choices":[{"delta":{"content":"d1"}}]}\ndata: [DONE]\n' +
        'data: {"choices":[{"delta":{"content":"NOT"}}]}\n\n' + sse('NOT2')], 'd1'],
      ['a non-JSON line is skipped', ['data: not json\n\n' + sse('e1'), DONE], 'e1'],
      ['other fields and empty content are skipped', ['event: x\nid: 1\n\n' + sse('') +
        'data: {"choices":[]}\n\n' + sse('f1'), DONE], 'f1'],
      ['CRLF lines', ['data: {"choices":[{"delta":{"content":"g1"}}]}\r\n\r\n', DONE], 'g1'],
      // A stream that ends before [DONE] was cut off on the way.
      ['no [DONE], partial frame dropped', [sse('h1') + 'data: {"choices":[{"delta":{"content":"lost"}}]}'],
        'h1\n[error: the answer was cut off]'],
    ];
    for (const [name, writes, want] of rows) {
      app.chat.reply({ steps: writes.map((w) => ({ write: w })) });
      await page.evaluate((q) => window.veskar.send(q), name);
      assert.equal(await lastAnswer(page), want, name);
    }
    assert.equal(app.chat.requests.length, rows.length);
    assert.deepEqual(page.errors, []);

    // What the page read above came through the relay as whole lines, LF only.
    app.chat.reply({ steps: [{ write: 'data: {"choices":[{"delta":{"content":"g1"}}]}\r\n\r' },
      { write: '\ndata: [DO' }, { write: 'NE]\r\n\r\n' }] });
    const res = await fetch(app.url + '/chat', { method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ role: 'user', content: 'crlf' }], stream: true }) });
    assert.equal(res.headers.get('content-type'), 'text/event-stream');
    assert.equal(await res.text(), 'data: {"choices":[{"delta":{"content":"g1"}}]}\n\ndata: [DONE]\n\n');
  });

  test('each request carries the one question and only Ollama sends inference headers', async () => {
    // The local Ollama is played by the fake too: the service posts to the same path there.
    const ollama = app.backend.url;
    const configs = [
      null,
      null,
      { mode: 'openai_compat', ollama: { url: ollama, model: 'm' } },
      { mode: 'ollama', ollama: { url: ollama, model: 'gemma4:31b-it-bf16-x' } },
      { mode: 'ollama', ollama: { url: '', model: '' } },
    ];
    // The page's requests as it sent them. With no address the service asks its default
    // Ollama, a real daemon's port, so that one request is steered to the fake.
    const sent = [];
    await page.route('**/chat', async (route) => {
      const h = await route.request().allHeaders();
      sent.push({ headers: h, body: route.request().postData() });
      if (h['x-inference-mode'] !== 'ollama' || h['x-ollama-url']) return route.continue();
      return route.continue({ headers: { ...h, 'x-ollama-url': ollama } });
    });
    const modes = [];
    for (const [i, cfg] of configs.entries()) {
      app.chat.reply({ steps: [{ write: sse('ok') + DONE }] });
      const [res] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/chat')),
        page.evaluate(([q, c]) => {
          if (c) window.veskarSettings = { currentConfig: () => c };
          return window.veskar.send(q);
        }, ['question ' + i, cfg]),
      ]);
      modes.push([res.status(), res.headers()['x-inference-mode'], await lastAnswer(page)]);
    }
    await page.unroute('**/chat');
    const seen = sent.map(({ headers: h, body }) => ({ body: JSON.parse(body), type: h['content-type'],
      mode: h['x-inference-mode'], url: h['x-ollama-url'], model: h['x-ollama-model'] }));
    assert.equal(seen.length, 5);
    seen.forEach((s, i) => {
      assert.deepEqual(s.body, { messages: [{ role: 'user', content: 'question ' + i }], stream: true });
      assert.equal(s.type, 'application/json');
    });
    assert.deepEqual(seen.map((s) => [s.mode, s.url, s.model]), [
      [undefined, undefined, undefined], [undefined, undefined, undefined],
      [undefined, undefined, undefined],
      ['ollama', ollama, 'gemma4:31b-it-bf16-x'], ['ollama', undefined, undefined],
    ]);
    assert.deepEqual(modes, [[200, 'cloud', 'ok'], [200, 'cloud', 'ok'], [200, 'cloud', 'ok'],
      [200, 'ollama', 'ok'], [200, 'ollama', 'ok']]);
    // Upstream, the hosted back end gets the page's body as sent; Ollama gets the model
    // named in it (the service's default when the page names none).
    const upstream = app.chat.requests.map((r) => [r.path, JSON.parse(r.body)]);
    const asked = (i) => ({ messages: [{ role: 'user', content: 'question ' + i }], stream: true });
    assert.deepEqual(upstream, [
      ['/v1/chat/completions', asked(0)], ['/v1/chat/completions', asked(1)],
      ['/v1/chat/completions', asked(2)],
      ['/v1/chat/completions', { ...asked(3), model: 'gemma4:31b-it-bf16-x' }],
      ['/v1/chat/completions', { ...asked(4), model: 'gemma4:31b-it-bf16' }],
    ]);
    assert.ok(page.logs.some((l) => l.startsWith('veskar: POST /chat')));
  });

  test('a hostile answer is rendered inert and its links leave in a new window', async () => {
    const hostile = [
      '<img src=x onerror="window.__p=1">', '<script>window.__p=2</script>',
      '[a](javascript:window.__p=3)', '<svg><animate onbegin="window.__p=4" attributeName=x dur=1s>',
      '<iframe srcdoc="<script>parent.__p=5</script>"></iframe>',
      '<div id="composerInput" style="position:fixed;inset:0;background:red">cover</div>',
      '<form action="/x"><input name="cfQuery"><button>go</button></form>',
      '<style>body{display:none}</style>', '[ok](https://example.test/)',
      '<svg width="120" height="30"><a href="https://example.test/svg"><rect ' +
        'width="120" height="30" fill="red"/></a></svg>',
    ].join('\n\n');
    app.chat.reply({ steps: [{ write: sse(hostile) }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('hostile'));
    await page.waitForTimeout(1200); // give any planted handler its chance to run
    const got = await page.evaluate(() => {
      const b = document.querySelector('.veskar-bubble-assistant');
      const attrs = [...b.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name));
      const link = [...b.querySelectorAll('a')].find((a) => a.textContent === 'ok');
      return {
        p: typeof window.__p,
        banned: b.querySelectorAll('script, iframe, style, form, input, button:not(.veskar-report-answer), animate').length,
        events: attrs.filter((n) => n.startsWith('on')),
        styled: [...b.querySelectorAll('.answer-content [style], .answer-content [id], .answer-content [name]')].length,
        jsLinks: [...b.querySelectorAll('a')].filter((a) => /^\s*javascript:/i.test(a.getAttribute('href') || '')).length,
        target: link && link.getAttribute('target'), rel: link && link.getAttribute('rel'),
        // SVG links included: any link left without them would navigate the page away.
        untargeted: [...b.querySelectorAll('a')].filter((a) =>
          (a.hasAttribute('href') || a.hasAttribute('xlink:href')) &&
          (a.getAttribute('target') !== '_blank' || a.getAttribute('rel') !== 'noopener noreferrer')).length,
        ids: document.querySelectorAll('#composerInput').length,
        bodyShown: getComputedStyle(document.body).display,
      };
    });
    assert.deepEqual(got, { p: 'undefined', banned: 0, events: [], styled: 0, jsLinks: 0,
      target: '_blank', rel: 'noopener noreferrer', untargeted: 0, ids: 1, bodyShown: 'block' });
    const before = page.url();
    const [popup] = await Promise.all([
      page.context().waitForEvent('page'),
      page.click('.veskar-bubble-assistant a:text("ok")'),
    ]);
    assert.ok(popup);
    assert.equal(page.url(), before);
    await popup.close();
    const [svgPopup] = await Promise.all([
      page.context().waitForEvent('page'),
      page.click('.veskar-bubble-assistant rect[fill="red"]'),
    ]);
    assert.ok(svgPopup);
    assert.equal(page.url(), before);
    await svgPopup.close();
    assert.deepEqual(page.errors, []);
  });

  test('a hostile question is text, and an error reply shows its body as text', async () => {
    const q = '<img src=x onerror="window.__q=1">';
    const text = { 'Content-Type': 'text/plain; charset=utf-8' };
    const state = () => page.evaluate(() => ({
      asked: document.querySelector('.veskar-bubble-user .q-asked').textContent,
      imgs: document.querySelectorAll('.veskar-bubble img, .veskar-error img, .veskar-error b').length,
      banner: document.querySelector('.veskar-error').textContent,
      note: [...document.querySelectorAll('.veskar-bubble-assistant')].pop().textContent,
      last: window.veskar.lastError && window.veskar.lastError.message,
      q: typeof window.__q,
      calls: window.storeCalls.map((c) => c[0]),
    }));

    // The hosted back end's error page is not passed on: the relay names its status.
    app.chat.reply({ status: 404, headers: text, steps: [{ write: '<b>x</b>' }] });
    await page.evaluate((t) => window.veskar.send(t), q);
    let got = await state();
    assert.equal(JSON.parse(app.chat.requests[0].body).messages[0].content, q);
    const relayed = 'chat 502 Bad Gateway: upstream cloud (404): Not Found\n';
    assert.deepEqual(got, { asked: '▸ ' + q, imgs: 0, banner: '⚠ chat error: ' + relayed,
      note: '[error: ' + relayed.trim() + ']', last: relayed, q: 'undefined',
      calls: ['start', 'abort', 'finish'] });

    // Something in front of the service (a proxy) may answer with markup of its own.
    await page.evaluate(() => { window.storeCalls.length = 0; });
    await page.route('**/chat', (route) => route.fulfill({ status: 404, headers: text, body: '<b>x</b>' }));
    await page.evaluate((t) => window.veskar.send(t), q);
    await page.unroute('**/chat');
    got = await state();
    assert.deepEqual(got, { asked: '▸ ' + q, imgs: 0, banner: '⚠ chat error: chat 404 Not Found: <b>x</b>',
      note: '[error: chat 404 Not Found: <b>x</b>]', last: 'chat 404 Not Found: <b>x</b>',
      q: 'undefined', calls: ['start', 'abort', 'finish'] });
    assert.equal(app.chat.requests.length, 1);
    await screenshot(page, 'chat-error');
  });

  test('refusals ask to sign in; outages show their own text', async () => {
    const text = { 'Content-Type': 'text/plain; charset=utf-8' };
    const html = { 'Content-Type': 'text/html; charset=utf-8' };
    const bad = (s) => `⚠ chat error: chat 502 Bad Gateway: upstream cloud (${s}\n`;
    // Each row reaches the page one way: `gate` is the service's own sign-in gate (a
    // server with sign-in on), `upstream` the hosted back end's reply through the relay,
    // `settings` the page's own settings, `front` a proxy in front of the service (the
    // service itself never answers so).
    const rows = [
      ['the sign-in gate', { gate: true }, 'notice'],
      ['upstream 401', { upstream: { status: 401, headers: text, steps: [{ write: 'unauthorized' }] } }, 'notice'],
      ['upstream 403', { upstream: { status: 403, headers: text, steps: [{ write: 'no tester role' }] } }, 'notice'],
      ['a 403 in front', { front: { status: 403, headers: text, body: 'forbidden' } }, 'notice'],
      ['a sign-in page in front', { front: { status: 200, headers: html, body: '<html><body>login page</body></html>' } }, 'notice'],
      // No reply at all: the cause stands after the status.
      ['upstream hangs up', { hangUp: true }, bad('0): Empty reply from server')],
      ['upstream 500', { upstream: { status: 500, headers: text, steps: [{ write: 'boom' }] } },
        bad('500): Internal Server Error')],
      ['upstream 503', { upstream: { status: 503, headers: text, steps: [] } }, bad('503): Service Unavailable')],
      ['an empty 503 in front', { front: { status: 503, headers: text, body: '' } },
        '⚠ chat error: chat 503 Service Unavailable'],
      ['a remote Ollama', { settings: { mode: 'ollama', ollama: { url: 'http://127.0.0.2:9', model: 'm' } } },
        '⚠ chat error: chat 400 Bad Request: X-Ollama-URL must point at localhost ' +
        '(set VESKAR_ALLOW_REMOTE_OLLAMA=1 to override)\n'],
    ];
    let gatedPage;
    for (const [label, how, want] of rows) {
      let target = page;
      if (how.gate) {
        gatedPage = gatedPage || await browser.newPage();
        await gatedPage.goto(gated.url + '/');
        await gatedPage.evaluate(installStore);
        target = gatedPage;
      }
      await target.evaluate((cfg) => {
        window.gated = 0;
        // The page's own gate has its tests; here the service decides.
        window.veskarAuthCanSend = () => true;
        window.veskarAuthOnGated = () => { window.gated += 1; };
        window.veskarSettings = cfg ? { currentConfig: () => cfg } : undefined;
        window.storeCalls.length = 0;
        document.querySelectorAll('.veskar-error').forEach((e) => e.remove());
      }, how.settings || null);
      if (how.upstream) app.chat.reply(how.upstream);
      app.chat.hangUp = !!how.hangUp;
      if (how.front) await target.route('**/chat', (route) => route.fulfill(how.front));
      const upstreamBefore = app.chat.requests.length;
      await target.evaluate(() => window.veskar.send('q'));
      if (how.front) await target.unroute('**/chat');
      app.chat.hangUp = false;
      const got = await target.evaluate(() => {
        const banners = document.querySelectorAll('.veskar-error');
        const last = [...document.querySelectorAll('.veskar-bubble')].pop();
        return {
          banners: banners.length, text: banners[0] && banners[0].textContent,
          link: banners[0] && banners[0].querySelector('a') && banners[0].querySelector('a').getAttribute('href'),
          lastRole: last && last.className, gated: window.gated, calls: window.storeCalls.map((c) => c[0]),
        };
      });
      const asked = app.chat.requests.length - upstreamBefore;
      if (how.hangUp) assert.ok(asked >= 1, label);
      else assert.equal(asked, how.upstream ? 1 : 0, label);
      assert.equal(got.banners, 1, label);
      if (want === 'notice') {
        // Neither server has sign-in routes, so the notice links nowhere.
        assert.equal(got.text, 'Sign in to use the Veskar AI — only the hosted AI needs an account; ' +
          'everything else is free. ', label);
        assert.equal(got.link, null, label);
        assert.match(got.lastRole, /veskar-bubble-user/, label); // no assistant bubble
        assert.equal(got.gated, 1, label);
        assert.deepEqual(got.calls, ['start', 'finish'], label);
      } else {
        assert.equal(got.text, want, label);
        assert.match(got.lastRole, /veskar-bubble-assistant/, label);
        assert.equal(got.gated, 0, label);
        assert.deepEqual(got.calls, ['start', 'abort', 'finish'], label);
      }
    }
    await page.evaluate(() => { window.veskarSettings = undefined; });
    await screenshot(page, 'chat-refused');
    assert.deepEqual(gated.chat.requests, []);
    assert.deepEqual(app.backend.unexpected, []);
    assert.match(gated.log(), /chat_gate_blocked/);
    await gatedPage.close();
  });

  test('stop before the first token and after some content', async () => {
    app.chat.reply({ steps: [{ waitFor: 'never' }] });
    await page.fill('#composerInput', 'first');
    await page.press('#composerInput', 'Enter');
    await page.waitForFunction(() => document.querySelector('.composer .send').classList.contains('is-stopping'));
    while (app.chat.requests.length < 1) await new Promise((r) => setTimeout(r, 20));
    await page.click('.composer .send');
    assert.equal(await app.chat.requests[0].closed, true, 'the stream was not cancelled');
    await page.waitForFunction(() => window.storeCalls.some((c) => c[0] === 'finish'));
    let got = await page.evaluate(() => ({
      text: document.querySelector('.veskar-bubble-assistant .answer-content').textContent,
      report: document.querySelectorAll('.veskar-report-answer').length,
      label: document.querySelector('.composer .send').textContent,
      calls: window.storeCalls.map((c) => c[0]),
      banners: document.querySelectorAll('.veskar-error').length,
    }));
    assert.deepEqual(got, { text: '⏹ stopped', report: 0, label: '▸ SEND ↵',
      calls: ['start', 'abort', 'finish'], banners: 0 });
    assert.ok(page.logs.includes('veskar: stream aborted by user'));

    await page.evaluate(() => { window.storeCalls.length = 0; });
    app.chat.reply({ steps: [{ write: sse('abc') }, { waitFor: 'never-2' }] });
    await page.evaluate(() => { window.veskar.send('second'); });
    await page.waitForFunction(() => {
      const all = document.querySelectorAll('.veskar-bubble-assistant .answer-content');
      return all.length === 2 && all[1].textContent.includes('abc');
    });
    await page.evaluate(() => window.veskar.abortInflight());
    await page.waitForSelector('.veskar-bubble-assistant:nth-of-type(4) .veskar-report-answer, .veskar-report-answer');
    got = await page.evaluate(() => ({
      text: [...document.querySelectorAll('.veskar-bubble-assistant .answer-content')][1].textContent.trim(),
      report: document.querySelectorAll('.veskar-report-answer').length,
      calls: window.storeCalls.map((c) => c[0]),
    }));
    assert.deepEqual(got, { text: 'abc', report: 1, calls: ['start', 'delta', 'abort', 'finish'] });
  });

  test('a send right after a stop keeps its own stop button', async () => {
    app.chat.reply({ steps: [{ write: sse('old') }, { waitFor: 'hold-old' }] });
    app.chat.reply({ steps: [{ write: sse('new') }, { waitFor: 'hold-new' }, { write: DONE }] });
    await page.evaluate(() => { window.veskar.send('one'); });
    await page.waitForFunction(() => document.querySelector('.answer-content')?.textContent.includes('old'));
    // The old stream winds down while the new turn is already running.
    await page.evaluate(() => { window.veskar.abortInflight(); window.veskar.send('two'); });
    await page.waitForFunction(() => [...document.querySelectorAll('.answer-content')].some((e) => e.textContent.includes('new')));
    await app.chat.requests[0].closed;
    await page.waitForTimeout(100);
    const stopping = await page.evaluate(() => document.querySelector('.composer .send').classList.contains('is-stopping'));
    assert.equal(stopping, true);
    app.chat.release('hold-new');
    await page.waitForFunction(() => !document.querySelector('.composer .send').classList.contains('is-stopping'));
  });

  test('an expanded section stays open while the answer streams on', async () => {
    app.chat.reply({ steps: [{ write: sse('<details><summary>s</summary>\n\nx\n\n</details>\n\nmore') },
      { waitFor: 'details' }, { write: sse(' and more') }, { write: sse(' still') }, { write: DONE }] });
    await page.evaluate(() => { window.veskar.send('details'); });
    await page.waitForSelector('.veskar-bubble-assistant details');
    await page.evaluate(() => { document.querySelector('.veskar-bubble-assistant details').open = true; });
    app.chat.release('details');
    await page.waitForSelector('.veskar-report-answer');
    const got = await page.evaluate(() => ({
      open: document.querySelector('.veskar-bubble-assistant details').open,
      text: document.querySelector('.veskar-bubble-assistant .answer-content').textContent.trim(),
    }));
    assert.equal(got.open, true);
    assert.ok(got.text.endsWith('more and more still'));
  });

  test('inline maths becomes Unicode only where a command was replaced', async () => {
    const rows = [
      ['$x \\le y$', 'x ≤ y'], ['$\\frac{a}{b}$', '$\\frac{a}{b}$'], ['costs $5', 'costs $5'],
      ['$\\leq$', '≤'], ['$\\left$', '≤ft'], ['$\\uparrow$', '↑'], ['$\\Rightarrow$', '⇒'],
      ['$\\alpha + \\foo$', '$\\alpha + \\foo$'], ['costs $5 and $10', 'costs $5 and $10'],
      ['$a \\cdot b \\to c$', 'a \u00b7 b → c'], ['$90\\degree$', '90°'], ['', ''],
    ];
    const got = await page.evaluate((inputs) => inputs.map((s) => {
      const d = document.createElement('div');
      d.innerHTML = window.veskar.renderMarkdown(s);
      return d.textContent.trim();
    }), rows.map((r) => r[0]));
    assert.deepEqual(got, rows.map((r) => r[1]));
  });

  test('keys: Enter sends and clears, Shift+Enter breaks the line, Ctrl+K starts afresh', async () => {
    app.chat.reply({ steps: [{ write: sse('one') }, { waitFor: 'keys' }, { write: DONE }] });
    await page.fill('#composerInput', '  hello  ');
    await page.press('#composerInput', 'Enter');
    await page.waitForSelector('.veskar-bubble-assistant');
    assert.equal(await page.inputValue('#composerInput'), '');
    await page.type('#composerInput', 'second');
    // During the stream: not sent, and the question stays, with the reason beside it.
    await page.press('#composerInput', 'Enter');
    assert.equal(await page.inputValue('#composerInput'), 'second');
    assert.equal(await page.isVisible('#veskarComposerNote'), true);
    assert.match(await page.textContent('#veskarComposerNote'), /still coming in.*■ STOP/);
    assert.equal(await page.evaluate(() => document.querySelector('.composer .send').textContent), '■ STOP');
    await page.fill('#composerInput', '');
    await page.type('#composerInput', 'a');
    await page.press('#composerInput', 'Shift+Enter');
    await page.type('#composerInput', 'b');
    assert.equal(await page.inputValue('#composerInput'), 'a\nb');
    assert.equal(app.chat.requests.length, 1);
    assert.equal(JSON.parse(app.chat.requests[0].body).messages[0].content, 'hello');
    await page.press('body', 'Control+k');
    const got = await page.evaluate(() => ({
      bubbles: document.querySelectorAll('.veskar-bubble, .veskar-error').length,
      focus: document.activeElement && document.activeElement.id,
      value: document.getElementById('composerInput').value,
      calls: window.storeCalls.map((c) => c[0]).filter((c) => c === 'new' || c === 'refresh'),
      stopping: document.querySelector('.composer .send').classList.contains('is-stopping'),
    }));
    assert.deepEqual(got, { bubbles: 0, focus: 'composerInput', value: '', calls: ['new', 'refresh'],
      stopping: false });
    assert.equal(await app.chat.requests[0].closed, true);
  });

  test('the send gate and an empty answer', async () => {
    await page.evaluate(() => { window.veskarAuthCanSend = () => false; });
    await page.evaluate(() => window.veskar.send('blocked'));
    assert.equal(app.chat.requests.length, 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.veskar-bubble').length), 0);
    // From the composer the refused question stays where it was typed.
    await page.fill('#composerInput', 'gated question');
    await page.press('#composerInput', 'Enter');
    assert.equal(await page.inputValue('#composerInput'), 'gated question');
    assert.equal(app.chat.requests.length, 0);
    await page.fill('#composerInput', '');
    await page.evaluate(() => { window.veskarAuthCanSend = () => true; });
    app.chat.reply({ steps: [{ write: DONE }] });
    await page.evaluate(() => window.veskar.send('nothing back'));
    assert.equal(await lastAnswer(page), '(no answer)');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.veskar-report-answer').length), 0);
  });

  test('an answer that fails after its stream began shows the error with the report action', async () => {
    const state = () => page.evaluate(() => {
      const bubble = [...document.querySelectorAll('.veskar-bubble-assistant')].pop();
      const banners = document.querySelectorAll('.veskar-error');
      return {
        banner: banners.length === 1 ? banners[0].textContent : banners.length,
        content: bubble.querySelector('.answer-content').textContent,
        report: bubble.querySelectorAll('.veskar-report-answer').length,
        calls: window.storeCalls.map((c) => c[0]),
      };
    });
    await page.evaluate(() => {
      window.reports = [];
      window.veskarBugReport = { open: (o) => window.reports.push(o) };
    });

    // Hosted: the back end's stream is cut after some content.
    app.chat.reply({ steps: [{ write: sse('half an ') }, { cut: true }] });
    await page.evaluate(() => window.veskar.send('cut off'));
    const hosted = await state();
    const broke = "the hosted back end's answer broke off: ";
    assert.ok(hosted.banner.startsWith('⚠ chat error: ' + broke), hosted.banner);
    assert.ok(hosted.content.startsWith('half an'), hosted.content);
    assert.ok(hosted.content.includes('[error: ' + broke), hosted.content);
    assert.ok(!hosted.content.includes('(no answer)'), hosted.content);
    assert.equal(hosted.report, 1);
    assert.deepEqual(hosted.calls, ['start', 'delta', 'abort', 'finish']);

    // In-process: the model service refuses the engine's call after the 200 went out.
    await page.route('**/chat', (route) => route.continue({
      headers: { ...route.request().headers(), 'x-inference-mode': 'local_brain' } }));
    app.chat.reply({ status: 400, headers: { 'Content-Type': 'application/json' },
      steps: [{ write: '{"error":{"message":"bad request"}}' }] });
    await page.evaluate(() => { window.storeCalls.length = 0; });
    await page.evaluate(() => window.veskar.send('engine fails'));
    await page.unroute('**/chat');
    const local = await state();
    const message = 'the in-process assistant failed: engine: chat.Stream round 0: ' +
      'deepinfra chat: HTTP 400';
    assert.equal(local.banner, '⚠ chat error: ' + message);
    assert.equal(local.content, '[error: ' + message + ']');
    assert.equal(local.report, 1);
    assert.deepEqual(local.calls, ['start', 'abort', 'finish']);
    await screenshot(page, 'chat-failed-mid-stream');
    await page.evaluate(() => [...document.querySelectorAll('.veskar-bubble-assistant')].pop()
      .querySelector('.veskar-report-answer').click());
    const reports = await page.evaluate(() => window.reports);
    assert.deepEqual(reports, [{
      prefillTitle: 'Bad answer: engine fails',
      titleSource: { prefix: 'Bad answer: ', text: 'engine fails', limit: 80 },
      prefillBody: "What's wrong with this answer?\n\n",
      answerRef: 'a2',
      answerText: '[error: ' + message + ']',
    }]);
    assert.ok(app.chat.requests.some((r) => r.path === '/v1/chat/completions' &&
      JSON.parse(r.body).tools), 'the engine asked the fake');
    assert.deepEqual(page.errors, []);
  });

  test('the report action opens the bug report with the answer', async () => {
    const question = 'q'.repeat(70) + 'é'.repeat(30);
    app.chat.reply({ steps: [{ write: sse('the **answer**') }, { write: DONE }] });
    await page.evaluate((q) => {
      window.reports = [];
      window.veskarBugReport = { open: (o) => window.reports.push(o) };
      return window.veskar.send(q);
    }, question);
    await page.click('.veskar-report-answer');
    const reports = await page.evaluate(() => window.reports);
    assert.deepEqual(reports, [{
      prefillTitle: 'Bad answer: ' + 'q'.repeat(70) + 'é'.repeat(10),
      // The whole question, for a dialog that masks it before the title is cut.
      titleSource: { prefix: 'Bad answer: ', text: question, limit: 80 },
      prefillBody: "What's wrong with this answer?\n\n",
      answerRef: 'a1',
      answerText: 'the **answer**',
    }]);
  });
  test('answers keep no class but a code block language', async () => {
    const answer = [
      '<div class="settings-overlay veskar-modal-back">overlay</div>',
      '<p class="composer">p</p>', '<svg class="ic"><rect class="x" width="1" height="1"/></svg>',
      '```js\nlet a = 1;\n```', '<pre><code class="language-js hidden">x</code></pre>',
      '<code class="language-c++">y</code>',
    ].join('\n\n');
    app.chat.reply({ steps: [{ write: sse(answer) }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('classes'));
    const classes = await page.evaluate(() => [...document.querySelectorAll(
      '.veskar-bubble-assistant .answer-content [class]')].map((e) => [e.nodeName, e.getAttribute('class')]));
    assert.deepEqual(classes, [['CODE', 'language-js'], ['CODE', 'language-c++']]);
  });

  test("an earlier answer's look-alike elements never stand in for the page's own", async () => {
    // Each decoy sits in a first answer twice: once as the answer wrote it (its class is
    // dropped) and once put there by hand, as if the class had survived.
    const decoys = '<div class="composer"><span class="send">decoy send</span></div>\n\n' +
      '<span class="veskar-report-answer">decoy report</span>\n\n<p class="veskar-error">decoy error</p>';
    app.chat.reply({ steps: [{ write: sse(decoys) }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('decoys'));
    await page.evaluate(() => {
      const content = document.querySelector('.veskar-bubble-assistant .answer-content');
      content.insertAdjacentHTML('beforeend', '<div class="composer"><span class="send" id="decoySend">' +
        'decoy send</span></div><div class="veskar-error" id="decoyError">kept</div>');
    });
    const realSend = '.composer-wrap .composer .send';

    // The stop state goes to the real button; a failure's banner replaces only banners.
    app.chat.reply({ steps: [{ write: sse('second') }, { waitFor: 'decoy-hold' }, { cut: true }] });
    await page.evaluate(() => { window.veskar.send('second'); });
    await page.waitForFunction((sel) => document.querySelector(sel).classList.contains('is-stopping'), realSend);
    const during = await page.evaluate(() => ({
      decoy: document.getElementById('decoySend').textContent,
      decoyStopping: document.getElementById('decoySend').classList.contains('is-stopping'),
    }));
    assert.deepEqual(during, { decoy: 'decoy send', decoyStopping: false });
    app.chat.release('decoy-hold');
    await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('is-stopping'), realSend);
    app.chat.reply({ steps: [{ write: sse('third') }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('third'));
    const after = await page.evaluate(() => ({
      decoyError: !!document.getElementById('decoyError'),
      writtenError: [...document.querySelectorAll('.answer-content p')].some((p) => p.textContent === 'decoy error'),
      banners: [...document.querySelectorAll('.veskar-error')].filter((e) => !e.closest('.answer-content')).length,
      reports: [...document.querySelectorAll('.veskar-bubble-assistant')].map((b) =>
        [...b.children].filter((c) => c.matches('button.veskar-report-answer')).length),
    }));
    // The banner of the cut answer went when the third question was sent.
    assert.deepEqual(after, { decoyError: true, writtenError: true, banners: 0, reports: [1, 1, 1] });

    // A bubble whose answer holds a report look-alike still gets the real action, once.
    const added = await page.evaluate(() => {
      const bubble = document.createElement('div');
      bubble.innerHTML = '<div class="answer-content"><span class="veskar-report-answer">x</span></div>';
      document.body.appendChild(bubble);
      window.veskar.attachReportAction(bubble, 'a', 'r', 'q');
      window.veskar.attachReportAction(bubble, 'a', 'r', 'q');
      return bubble.querySelectorAll(':scope > button.veskar-report-answer').length;
    });
    assert.equal(added, 1);

    // A new chat clears the bubbles and the banner, and nothing else of the page.
    await page.evaluate(() => window.veskar.newConversation());
    const cleared = await page.evaluate(() => ({
      bubbles: document.querySelectorAll('.veskar-bubble').length,
      composer: document.querySelectorAll('.composer-wrap .composer .send').length,
    }));
    assert.deepEqual(cleared, { bubbles: 0, composer: 1 });
    assert.deepEqual(page.errors, []);
  });

  test('a long streamed answer keeps moving and costs the renderer in proportion to its length', async () => {
    // Each line one frame of the stream, 16 ms apart on the page's clock: 5000 lines in
    // sections of prose, a list, a table and a code block; one table of 5000 rows; one
    // code block of 300 lines.
    const mixed = mixedLines(5000);
    const table = tableLines(5000);
    const code = codeLines(300);
    // [name, lines, frames read before the midway look, how far the view may lag then]
    const cases = [['mixed answer', mixed, 2500, 100], ['long table', table, 2500, 20],
      ['long code block', code, 150, 20]];
    await page.clock.install();
    for (const [name, lines, midway, slack] of cases) {
      await page.goto(app.url + '/');
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      // The stand-in store answers at once; the real one's IndexedDB would hold the send
      // back while the page's clock runs ahead.
      await page.evaluate(installStore);
      await page.evaluate((frames) => {
        window.rendered = 0;
        const marked = window.marked;
        window.marked = { ...marked, parse: (s, ...rest) => { window.rendered += s.length; return marked.parse(s, ...rest); } };
        const enc = new TextEncoder();
        window.arrived = 0;
        window.fetch = async () => new Response(new ReadableStream({
          start(controller) {
            const next = () => {
              if (window.arrived === frames.length) {
                window.renderedBeforeEnd = window.rendered;
                controller.enqueue(enc.encode('data: [DONE]\n\n'));
                controller.close();
                return;
              }
              const content = frames[window.arrived++];
              controller.enqueue(enc.encode(`data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`));
              setTimeout(next, 16);
            };
            setTimeout(next, 16);
          },
        }), { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
        window.turn = window.veskar.send('long');
      }, lines);
      await page.clock.runFor(16 * midway);
      // Midway the view keeps up, inside one long block too: a line that arrived lately is shown.
      const seen = await page.evaluate(() => {
        const shown = document.querySelector('.veskar-bubble-assistant .answer-content').textContent;
        const numbers = [...shown.slice(-3000).matchAll(/L(\d+)/g)].map((m) => Number(m[1]));
        return { arrived: window.arrived, latest: Math.max(-1, ...numbers) };
      });
      assert.ok(seen.arrived >= midway - 5, name + ' ' + JSON.stringify(seen));
      assert.ok(seen.latest >= seen.arrived - slack, name + ' ' + JSON.stringify(seen));
      await page.clock.runFor(16 * (lines.length - midway + 100));
      await page.evaluate(() => window.turn);
      const text = lines.join('');
      const got = await page.evaluate((whole) => {
        const rendered = window.rendered; // before the render of the whole text below
        const target = document.querySelector('.veskar-bubble-assistant .answer-content');
        const once = document.createElement('div');
        once.innerHTML = window.veskar.renderMarkdown(whole);
        return { rendered, beforeEnd: window.renderedBeforeEnd,
          same: target.innerHTML === once.innerHTML, arrived: window.arrived };
      }, text);
      assert.equal(got.arrived, lines.length, name);
      assert.equal(got.same, true, name + ': the finished answer is drawn as one render of it would be');
      assert.ok(got.rendered <= 4 * text.length, `${name}: ${got.rendered} characters rendered for ${text.length}`);
      // The end draws only what was still open, never the blocks already on screen.
      assert.ok(got.rendered - got.beforeEnd < text.length / 10,
        `${name}: ${got.rendered - got.beforeEnd} characters rendered at the end of ${text.length}`);
    }
    await page.clock.resume(); // the clock is the browser context's, shared with later pages
    assert.deepEqual(page.errors, []);
  });

  test('tables keep whole words and their column alignment', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    const words = 'Capacitor Recharger Heavy Missile Launcher Multispectrum Energized Membrane';
    const table = '| name | left | centre | right | a | b | c | d |\n|---|:--|:-:|--:|---|---|---|---|\n' +
      `| ${words} | x | y | 12,345 | ${words} | ${words} | ${words} | ${words} |\n`;
    app.chat.reply({ steps: [{ write: sse(table) }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('table'));
    await screenshot(page, 'chat-table-1024');
    const got = await page.evaluate(() => {
      const cells = [...document.querySelectorAll('.veskar-bubble-assistant td')];
      const broken = [];
      let wrapped = 0;
      for (const td of cells) {
        const node = td.firstChild;
        if (!node || node.nodeType !== 3) continue;
        const lines = new Set();
        for (const m of node.data.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(node, m.index);
          r.setEnd(node, m.index + m[0].length);
          const rects = [...r.getClientRects()].filter((x) => x.width > 0);
          if (new Set(rects.map((x) => Math.round(x.top))).size > 1) broken.push(m[0]);
          rects.forEach((x) => lines.add(Math.round(x.top)));
        }
        if (lines.size > 1) wrapped += 1;
      }
      return { broken, wrapped, align: cells.slice(1, 4).map((td) => getComputedStyle(td).textAlign) };
    });
    assert.deepEqual(got.broken, []);
    assert.ok(got.wrapped > 0, 'the narrow window makes the long cells wrap');
    assert.deepEqual(got.align, ['left', 'center', 'right']);
  });

  test('answer images load only from the page, data: and the game image service', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    const other = app.backend.url; // another loopback origin, which records what it is asked
    const answer = [
      '![far](https://far.test/x.png)', `![near](${other}/pixel.png)`, '![own](/static/img/veskar-icon.svg)',
      `![inline](${png})`, `<img src="/static/img/veskar-icon.svg" srcset="${other}/set.png 1x">`,
      `<svg width="10" height="10"><image href="${other}/svg.png" width="10" height="10"/></svg>`,
      `<video poster="${other}/poster.png" src="${other}/v.mp4"></video>`,
      `<table background="${other}/bg.png"><tr><td background="${other}/td.png">t</td></tr></table>`,
      '![ship](https://images.evetech.net/types/587/render?size=64)',
    ].join('\n\n');
    const asked = [];
    page.on('request', (r) => asked.push(r.url()));
    app.chat.reply({ steps: [{ write: sse(answer) }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('images'));
    // The page asks for its images in their order, so once the game service's image (the
    // last one) has been asked for, any before it that it had kept would have been too.
    const ship = 'https://images.evetech.net/types/587/render?size=64';
    while (!asked.includes(ship)) await new Promise((r) => setTimeout(r, 20));
    const got = await page.evaluate(() => {
      const b = document.querySelector('.veskar-bubble-assistant .answer-content');
      return {
        imgs: [...b.querySelectorAll('img')].map((i) => i.getAttribute('src').slice(0, 30)),
        links: [...b.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]),
        media: b.querySelectorAll('image, video, source, [srcset], [background], [poster]').length,
      };
    });
    assert.deepEqual(got.imgs, ['/static/img/veskar-icon.svg', png.slice(0, 30),
      '/static/img/veskar-icon.svg', 'https://images.evetech.net/typ']);
    assert.deepEqual(got.links, [
      ['far', 'https://far.test/x.png', '_blank', 'noopener noreferrer'],
      ['near', other + '/pixel.png', '_blank', 'noopener noreferrer'],
    ]);
    assert.equal(got.media, 0);
    assert.deepEqual(asked.filter((u) => u.startsWith(other) || u.includes('far.test')), []);
    assert.deepEqual(app.backend.unexpected, []);
  });
});

// A probe, not a test: streams three long answers into the real page in Chromium, at a
// steady rate on the real clock, and prints how far the view lags behind the stream, the
// long tasks the page had (PerformanceObserver 'longtask') and how much text the page
// handed to the Markdown renderer.
//
//   node tests/browser/stream_probe.mjs [--chat-js FILE] [--only NAME]
//
// VESKAR_DEVSERVER names the development server, as for the browser tests. --chat-js
// serves FILE in place of the page's chat script, to measure another version of it.
import { readFileSync } from 'node:fs';
import { launchApp } from './launcher.mjs';
import { startBrowser } from './harness.mjs';
import { codeLines, listLines, mixedLines, tableLines } from './long_answers.mjs';

const SCENARIOS = [
  { name: 'mixed answer, 5000 lines', lines: mixedLines(5000), perSecond: 500 },
  { name: 'table, 5000 rows', lines: tableLines(5000), perSecond: 500 },
  { name: 'code block, 300 lines', lines: codeLines(300), perSecond: 10 },
  { name: 'list, 2000 items', lines: listLines(2000), perSecond: 300 },
];

// Runs in the page: feeds `lines` at `perSecond` through a stand-in fetch, samples the
// view every 100 ms, and resolves with the figures once the turn has ended.
async function probeInPage({ lines, perSecond }) {
  const longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push(e.duration);
  }).observe({ type: 'longtask', buffered: false });
  let rendered = 0;
  const marked = window.marked;
  // Text rendered from tokens (a loose list's items) counts by the tokens' own text.
  window.marked = { ...marked,
    parse: (s, ...rest) => { rendered += s.length; return marked.parse(s, ...rest); },
    parser: (tokens, ...rest) => {
      rendered += tokens.reduce((n, t) => n + (t.raw || '').length, 0);
      return marked.parser(tokens, ...rest);
    } };
  // A store that answers at once, so only the view is measured.
  window.veskarConvos = {
    async startMessage() { return { conversationId: 'c', userMessageId: 'u', assistantMessageId: 'a' }; },
    appendDelta() {}, async finishMessage() {}, async abortMessage() {}, newConversation() {},
    refreshSidebar() {},
  };
  const enc = new TextEncoder();
  const tick = 20; // ms between frames
  const perFrame = Math.max(1, Math.round(perSecond * tick / 1000));
  const frameGap = perFrame * 1000 / perSecond;
  let arrived = 0;
  let streamEnd = 0;
  window.fetch = async () => new Response(new ReadableStream({
    start(controller) {
      const t0 = performance.now();
      let sent = 0;
      const next = () => {
        if (sent >= lines.length) {
          controller.enqueue(enc.encode('data: [DONE]\n\n'));
          controller.close();
          streamEnd = performance.now();
          return;
        }
        const content = lines.slice(sent, sent + perFrame).join('');
        sent = Math.min(lines.length, sent + perFrame);
        arrived = sent;
        controller.enqueue(enc.encode(`data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`));
        // Paced against the start, so a busy page does not slow the stream down.
        setTimeout(next, Math.max(0, t0 + (sent / perFrame) * frameGap - performance.now()));
      };
      next();
    },
  }), { status: 200, headers: { 'Content-Type': 'text/event-stream' } });

  const shownLatest = () => {
    const all = document.querySelectorAll('.veskar-bubble-assistant .answer-content');
    const target = all[all.length - 1];
    if (!target) return -1;
    const text = target.textContent;
    const tail = text.slice(-2000);
    let latest = -1;
    for (const m of tail.matchAll(/L(\d+)/g)) latest = Math.max(latest, Number(m[1]));
    return latest;
  };
  const lags = [];
  const sampler = setInterval(() => {
    if (!arrived || arrived >= lines.length) return;
    // Lines that had fully arrived but were not shown yet.
    lags.push(Math.max(0, arrived - 1 - shownLatest()));
  }, 100);
  const started = performance.now();
  await window.veskar.send('probe');
  const ended = performance.now();
  clearInterval(sampler);
  await new Promise((r) => setTimeout(r, 300)); // let the observer report the last tasks
  const total = lines.join('').length;
  const sorted = lags.slice().sort((a, b) => a - b);
  return {
    answerChars: total,
    renderedChars: rendered,
    renderedRatio: +(rendered / total).toFixed(2),
    lagLinesMax: sorted.length ? sorted[sorted.length - 1] : 0,
    lagLinesMedian: sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0,
    lagSecondsMax: +((sorted.length ? sorted[sorted.length - 1] : 0) / perSecond).toFixed(2),
    longTasks: longTasks.length,
    longTaskMsTotal: Math.round(longTasks.reduce((a, b) => a + b, 0)),
    longTaskMsMax: Math.round(Math.max(0, ...longTasks)),
    streamSeconds: +((streamEnd - started) / 1000).toFixed(1),
    finishMs: Math.round(ended - streamEnd),
  };
}

const args = process.argv.slice(2);
const chatJs = args.includes('--chat-js') ? args[args.indexOf('--chat-js') + 1] : null;
const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;

const app = await launchApp();
const browser = await startBrowser();
try {
  for (const scenario of SCENARIOS) {
    if (only && !scenario.name.includes(only)) continue;
    const page = await browser.newPage();
    if (chatJs) {
      const body = readFileSync(chatJs, 'utf8');
      await page.route('**/static/js/chat.js*', (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body }));
    }
    await page.goto(app.url + '/');
    const got = await page.evaluate(probeInPage, { lines: scenario.lines, perSecond: scenario.perSecond });
    console.log(JSON.stringify({ scenario: scenario.name, linesPerSecond: scenario.perSecond, ...got }));
    if (page.errors.length) console.log('page errors:', page.errors.map(String));
    await page.close();
  }
} finally {
  await browser.close();
  await app.close();
}

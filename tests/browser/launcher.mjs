// Starts the page under test on a loopback port and hands back a scripted chat fake.
//
// launchApp(options) -> { url, chat, close }
//   options: { desktop, auth, stats: {runtime, tools, model, eval, version}, title }
//
// This launcher renders the page with the C++ layout (page_fixture) and serves it with
// the embedded tree's own bytes and content types; POST /chat goes straight to the
// chat fake, which plays the part of the service's relay. To run the same tests
// against the real development server, replace launchApp with one that starts
// veskar-devserver with VESKAR_API_URL pointing at a server whose
// POST /v1/chat/completions is `chat.handle` (the fake writes what the hosted back end
// would; the relay then does the framing the fake does here).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// One scripted reply: { status = 200, headers, steps: [{write} | {waitFor} | {end}] }.
// A step { waitFor: 'name' } holds the stream until chat.release('name').
export class ChatFake {
  constructor() {
    this.replies = [];
    this.requests = [];
    this.gates = new Map();
  }

  reply(r) { this.replies.push(r); }

  gate(name) {
    if (!this.gates.has(name)) {
      let open;
      const p = new Promise((resolve) => { open = resolve; });
      this.gates.set(name, { promise: p, open });
    }
    return this.gates.get(name);
  }

  release(name) { this.gate(name).open(); }

  // Requests seen, with a promise that settles when the client hung up early.
  async handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const record = {
      headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8'),
      aborted: false,
    };
    record.closed = new Promise((resolve) => {
      res.on('close', () => { record.aborted = !res.writableFinished; resolve(record.aborted); });
    });
    this.requests.push(record);
    const r = this.replies.shift() || { steps: [{ write: 'data: [DONE]\n\n' }] };
    const headers = r.headers || {
      'Content-Type': 'text/event-stream',
      'Cache-Control': 'no-cache, no-transform',
    };
    res.writeHead(r.status || 200, headers);
    if (res.flushHeaders) res.flushHeaders();
    for (const step of r.steps || []) {
      if (res.destroyed) return;
      if (step.write !== undefined) {
        // The service's relay turns CRLF into LF; this fake stands in for it.
        res.write(step.write.replace(/\r\n/g, '\n'));
      } else if (step.waitFor) {
        await Promise.race([this.gate(step.waitFor).promise, record.closed]);
      }
    }
    if (!res.destroyed) res.end();
  }
}

function renderPage(options) {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-page-'));
  const fixture = process.env.VESKAR_PAGE_FIXTURE || 'build/tests/veskar_page_fixture';
  const args = ['--out', dir];
  if (options.desktop) args.push('--desktop');
  if (options.auth) args.push('--auth');
  if (options.title) args.push('--title', options.title);
  for (const [k, v] of Object.entries(options.stats || {})) args.push('--' + k, v);
  const run = spawnSync(fixture, args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`page_fixture failed: ${run.stderr || run.error}`);
  const page = readFileSync(join(dir, 'index.html'));
  const files = new Map();
  for (const f of JSON.parse(readFileSync(join(dir, 'files.json'), 'utf8'))) {
    files.set(f.path, { type: f.type, etag: f.etag, data: readFileSync(join(dir, 'static', f.path)) });
  }
  rmSync(dir, { recursive: true, force: true });
  return { page, files };
}

export async function launchApp(options = {}) {
  const { page, files } = renderPage(options);
  const chat = new ChatFake();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/chat') {
      chat.handle(req, res).catch(() => res.destroy());
      return;
    }
    if (req.method === 'GET' && url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
      return;
    }
    if (req.method === 'GET' && url.pathname.startsWith('/static/')) {
      const f = files.get(decodeURIComponent(url.pathname.slice('/static/'.length)));
      if (f) {
        res.writeHead(200, {
          'Content-Type': f.type, ETag: f.etag, 'X-Content-Type-Options': 'nosniff',
        });
        res.end(f.data);
        return;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' });
    res.end('404 page not found\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    chat,
    files,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

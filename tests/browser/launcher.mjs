// Starts veskar-devserver on a loopback port against a fake hosted back end run in this
// process (which is its data origin too), and hands back the fake's chat script; the
// fake's fit routes are `backend.fits`.
//
// launchApp(options) -> { url, backend, github, chat, log, close }
//   options: { desktop, auth, oidc, github, stats, health }
//     github: run a fake issue tracker (startGithub) and configure reporting against it
//     oidc:   run a loopback sign-in provider too, so the sign-in routes register; the
//             result's session({ name, groups }) mints a signed session cookie value
//     stats:  the JSON the fake's GET /v1/stats answers (null: 404, so the status bar
//             shows its placeholders)
//     health: the JSON of the fake's GET /health
//
// Every other outside address of the server points at a dead loopback port, and the
// server gets only the environment set here, so a developer's keys or issuer never reach
// it. The page, the static tree and POST /chat are the real router's.
import { spawn } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// A frame of the chat stream carrying one piece of the answer, and the frame that ends it.
export const sse = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;
export const DONE = 'data: [DONE]\n\n';

// One scripted reply: { status = 200, headers, steps: [{write} | {delay} | {waitFor} | {cut}] }.
// A step { delay: ms } pauses the stream that long, as a model's pace between pieces.
// A step { waitFor: 'name' } holds the stream until chat.release('name'); { cut: true }
// closes the connection there, before the body's end, as a stream that breaks off. While hangUp
// is set every request is closed without a reply (a client may retry such a request on a
// fresh connection, so one scripted hang-up would not do).
export class ChatFake {
  constructor() {
    this.replies = [];
    this.requests = [];
    this.gates = new Map();
    this.hangUp = false;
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

  // Requests seen, with a promise that settles when the caller hung up early.
  async handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const record = {
      path: req.url,
      headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8'),
      aborted: false,
    };
    record.closed = new Promise((resolve) => {
      res.on('close', () => { record.aborted = !res.writableFinished; resolve(record.aborted); });
    });
    this.requests.push(record);
    if (this.hangUp) {
      req.socket.destroy();
      return;
    }
    const r = this.replies.shift() || { steps: [{ write: DONE }] };
    const headers = r.headers || {
      'Content-Type': 'text/event-stream',
      'Cache-Control': 'no-cache, no-transform',
    };
    res.writeHead(r.status || 200, headers);
    if (res.flushHeaders) res.flushHeaders();
    for (const step of r.steps || []) {
      if (res.destroyed) return;
      if (step.write !== undefined) {
        res.write(step.write);
      } else if (step.delay !== undefined) {
        await new Promise((resolve) => setTimeout(resolve, step.delay));
      } else if (step.waitFor) {
        await Promise.race([this.gate(step.waitFor).promise, record.closed]);
      } else if (step.cut) {
        // What was written goes out first; then the connection ends mid-body.
        await new Promise((resolve) => res.socket.end(resolve));
        return;
      }
    }
    if (!res.destroyed) res.end();
  }
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function closeServer(server) {
  return new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
}

// A loopback port nothing listens on. It lies below the range the system hands out to a
// server that asks for any port, so no fake of a test running beside this one can be given
// it: a free port learnt by binding and letting go could be, and that fake would then get
// this server's requests.
const DEAD_PORT = 9;

// The hosted data origin's two fit routes. Each request is recorded as { method, path,
// query (raw, as relayed), headers, body }; `search` and `detail` answer it with
// { status = 200, body } (body sent as JSON unless it is a string), or a promise of it to
// hold the answer back.
export class FitsFake {
  constructor() {
    this.requests = [];
    this.search = () => ({ body: { total: 0, relaxed: false, dropped: null, hits: [] } });
    this.detail = () => ({ status: 400, body: 'no detail scripted' });
  }

  async handle(req, res, path) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'http://127.0.0.1');
    const record = { method: req.method, path, query: url.search.slice(1), headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8') };
    this.requests.push(record);
    const r = (await (path === '/api/fits/search' ? this.search : this.detail)(record)) || {};
    const body = typeof r.body === 'string' ? r.body : JSON.stringify(r.body ?? null);
    res.writeHead(r.status || 200, { 'Content-Type': 'application/json' });
    res.end(body);
  }
}

// The hosted back end as the service sees it, which also plays the hosted data origin.
// Any other request is recorded in `unexpected` and answered 404, so a test can tell the
// service asked for something new.
export async function startBackend({ stats = null, health } = {}) {
  const backend = {
    chat: new ChatFake(),
    fits: new FitsFake(),
    stats,
    health: health || { status: 'ok', backend: 'fake', model: 'fake-model' },
    statsRequests: 0,
    unexpected: [],
  };
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (req.method === 'POST' && path === '/v1/chat/completions') {
      backend.chat.handle(req, res).catch(() => res.destroy());
    } else if (req.method === 'GET' && path === '/v1/stats') {
      backend.statsRequests += 1;
      if (backend.stats) json(res, 200, backend.stats);
      else json(res, 404, { detail: 'Not Found' });
    } else if (req.method === 'GET' && path === '/health') {
      json(res, 200, backend.health);
    } else if ((req.method === 'GET' && path === '/api/fits/search') ||
               (req.method === 'POST' && path === '/api/fits/detail')) {
      backend.fits.handle(req, res, path).catch(() => res.destroy());
    } else {
      backend.unexpected.push(`${req.method} ${req.url}`);
      json(res, 404, { detail: 'Not Found' });
    }
  });
  backend.url = `http://127.0.0.1:${await listen(server)}`;
  backend.close = () => closeServer(server);
  return backend;
}

// The issue tracker's create call, POST /repos/<owner>/<name>/issues. Each issue is
// recorded as { path, headers, body (parsed) }; `reply` answers it with { status, body }
// (or a promise of it, to hold the reply back).
export async function startGithub() {
  const github = { issues: [], next: 41 };
  github.reply = () => {
    github.next += 1;
    return { status: 201, body: { number: github.next, html_url: `https://tracker.test/issues/${github.next}` } };
  };
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    let body = null;
    try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { body = null; }
    github.issues.push({ method: req.method, path: req.url, headers: req.headers, body });
    const r = await github.reply();
    res.writeHead(r.status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(r.body));
  });
  github.url = `http://127.0.0.1:${await listen(server)}`;
  github.close = () => closeServer(server);
  return github;
}


// Just enough of a sign-in provider for the service to register its sign-in routes:
// the discovery document and an empty key set.
async function startProvider() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/.well-known/openid-configuration') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ issuer: provider.url, authorization_endpoint: provider.url + '/authorize',
        token_endpoint: provider.url + '/token', jwks_uri: provider.url + '/jwks',
        id_token_signing_alg_values_supported: ['RS256'],
        token_endpoint_auth_methods_supported: ['client_secret_basic'] }));
    } else if (path === '/jwks') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"keys":[]}');
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const provider = { url: `http://127.0.0.1:${await listen(server)}` };
  provider.close = () => closeServer(server);
  return provider;
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');

// Resolves with the server's address from its first line of output, or fails with what
// it wrote to standard error when it exits first.
function waitForListening(child, stderr) {
  return new Promise((resolve, reject) => {
    let out = '';
    const onData = (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      child.stdout.off('data', onData);
      const m = out.slice(0, nl).match(/^listening on (http:\/\/127\.0\.0\.1:\d+)$/);
      if (m) resolve(m[1]);
      else reject(new Error(`veskar-devserver: unexpected first line ${JSON.stringify(out.slice(0, nl))}`));
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(
      `veskar-devserver exited (${code ?? signal}) before listening:\n${stderr.join('')}`)));
  });
}

export async function launchApp(options = {}) {
  const backend = await startBackend(options);
  const dead = `http://127.0.0.1:${DEAD_PORT}`;
  const env = {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: process.env.HOME || '/tmp',
    VESKAR_API_URL: backend.url,
    VESKAR_DATA_URL: backend.url,
    VESKAR_CORE_QDRANT_URL: dead,
    VESKAR_CORE_OLLAMA_URL: dead,
    // The in-process mode's model calls reach the same fake, at the same path.
    DEEPINFRA_CHAT_BASE_URL: `${backend.url}/v1`,
    DEEPINFRA_EMBED_BASE_URL: dead,
    VESKAR_CORE_SDE_PATH: process.env.VESKAR_SDE_PATH || join(ROOT, 'data/sde/sde.sqlite'),
  };
  const sessionKey = randomBytes(32).toString('hex');
  if (options.auth) {
    // Sign-in on without a provider: no session can be made, so the gate refuses every chat.
    env.AUTH_ENABLED = 'true';
    env.VESKAR_SESSION_KEY = sessionKey;
  }
  const provider = options.oidc ? await startProvider() : null;
  if (provider) {
    env.VESKAR_OIDC_ISSUER = provider.url;
    env.VESKAR_SESSION_KEY = sessionKey;
  }
  const bin = process.env.VESKAR_DEVSERVER || join(ROOT, 'build/veskar-devserver');
  // The tools' outside services (game API, killboard, appraisal ...) go to a dead port too.
  const args = ['--listen', '127.0.0.1:0', '--tools-api', dead];
  if (options.desktop) args.push('--desktop');
  const github = options.github ? await startGithub() : null;
  if (github) {
    env.VESKAR_GITHUB_PAT = 'test-token';
    env.VESKAR_GITHUB_REPO = 'veskar/tracker';
    args.push('--github-api', github.url);
  }
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => stderr.push(c));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let url;
  try {
    url = await waitForListening(child, stderr);
  } catch (e) {
    child.kill('SIGKILL');
    await backend.close();
    await github?.close();
    await provider?.close();
    throw e;
  }
  return {
    url,
    backend,
    github,
    chat: backend.chat,
    log: () => stderr.join(''),
    // The value of a veskar_session cookie the server accepts.
    session({ sub = 'u1', name = '', groups = null, exp = Math.floor(Date.now() / 1000) + 3600 } = {}) {
      const json = JSON.stringify({ sub, name, groups, id_token: 'id-token', exp });
      return b64url(json) + '.' + b64url(createHmac('sha256', sessionKey).update(json).digest());
    },
    // Stops the server as a player's session ends; a server that does not leave cleanly
    // on SIGTERM fails the caller.
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const { code, signal } = await exited;
      await backend.close();
      await github?.close();
      await provider?.close();
      if (code !== 0) {
        throw new Error(`veskar-devserver ended with ${code ?? signal}:\n${stderr.join('').slice(-4000)}`);
      }
    },
  };
}

// The files the server embeds, by their path under /static/: the page's own tree and
// the two libraries from node_modules.
export function staticTree() {
  const base = join(ROOT, 'services/native/static');
  const walk = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [relative(base, join(dir, e.name))]);
  return [...['css', 'js', 'img'].flatMap((d) => walk(join(base, d))),
    'js/marked.min.js', 'js/purify.min.js', 'js/purify.min.js.map'].sort();
}

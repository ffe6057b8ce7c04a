// Settings and sign-in as a player meets them: the inference choice outlasts a reload and
// steers the next chat request, the bring-your-own token never reaches storage, and the
// tester gate holds a question back until /auth/me says the player may ask.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

const KEY = 'veskar.inference';
const DEFAULTS = { mode: 'cloud', ollama: { url: 'http://127.0.0.1:11434', model: 'gemma4:31b-it-bf16' },
  openai: { url: '', key: '', model: '' } };

// The overlay and the badge as the player sees them.
const overlay = (page) => page.evaluate(() => {
  const v = (id) => document.getElementById(id).value;
  return {
    checked: [...document.querySelectorAll('input[name=settings-mode]')].filter((r) => r.checked).map((r) => r.value),
    fields: [...document.querySelectorAll('.inf-fields')].filter((f) => !f.hidden).map((f) => f.dataset.mode),
    account: !document.querySelector('.inf-opt-auth').hidden,
    values: [v('settings-ollama-url'), v('settings-ollama-model'), v('settings-openai-url'),
      v('settings-openai-key'), v('settings-openai-model')],
    status: document.getElementById('settings-status').textContent,
    // Each badge: where it sits, its text, and the icon symbol its lock is drawn from.
    badges: [...document.querySelectorAll('.mode-local-badge')].map((b) => [b.parentElement.id, b.textContent,
      [...b.querySelectorAll('svg use')].map((u) => u.getAttribute('href')).join(' ')]),
    ollamaShown: !document.getElementById('inf-opt-ollama').hidden,
  };
});

const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);

async function openSettings(page) {
  await page.click('.sb-foot .sb-icon[title=Settings]');
  await page.waitForSelector('#settingsOverlay:not([hidden])');
}

describe('settings', () => {
  let app, web, browser, page;
  before(async () => {
    app = await launchApp({ desktop: true });
    web = await launchApp();
    browser = await startBrowser();
    page = await browser.newPage();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
    await web?.close();
  });

  // Loads the page over whatever local storage holds (null: nothing).
  async function loadWith(value, server = app) {
    await page.goto(server.url + '/');
    await page.evaluate(([k, v]) => {
      if (v === null) localStorage.removeItem(k);
      else localStorage.setItem(k, v);
    }, [KEY, value]);
    await page.reload();
  }

  test('stored settings load member by member over the defaults', async () => {
    const rows = [
      ['nothing stored', null, DEFAULTS, ['cloud'], [], true, []],
      ['only the mode', '{"mode":"ollama"}', { ...DEFAULTS, mode: 'ollama' }, ['ollama'], ['ollama'], false,
        [['modeInd', 'LOCAL · ollama', '#ic-lock']]],
      ['unparsable', '{mode:', DEFAULTS, ['cloud'], [], true, []],
      ['not an object', '"ollama"', DEFAULTS, ['cloud'], [], true, []],
      ['an empty mode', '{"mode":"","ollama":{"model":"llama3"}}',
        { ...DEFAULTS, ollama: { url: DEFAULTS.ollama.url, model: 'llama3' } }, ['cloud'], [], true, []],
      // Only a local server takes the chats elsewhere; every other mode goes to the hosted AI.
      ['an unknown mode', '{"mode":"warp"}', { ...DEFAULTS, mode: 'warp' }, [], [], true, []],
      ['bring your own', '{"mode":"openai_compat","openai":{"url":"https://x.test/v1","model":"m"}}',
        { ...DEFAULTS, mode: 'openai_compat', openai: { url: 'https://x.test/v1', key: '', model: 'm' } },
        ['openai_compat'], ['openai_compat'], false, []],
    ];
    for (const [label, value, want, checked, fields, account, badges] of rows) {
      await loadWith(value);
      assert.deepEqual(await page.evaluate(() => window.veskarSettings.currentConfig()), want, label);
      const got = await overlay(page);
      assert.deepEqual([got.checked, got.fields, got.account, got.badges], [checked, fields, account, badges], label);
      assert.deepEqual(got.values, [want.ollama.url, want.ollama.model, want.openai.url, '', want.openai.model], label);
      assert.equal(got.status, '', label);
    }
    // Reading never changes the defaults: a second load is the same.
    await loadWith(null);
    assert.deepEqual(await page.evaluate(() => [window.veskarSettings.currentConfig(),
      window.veskarSettings.currentConfig()]), [DEFAULTS, DEFAULTS]);
    assert.deepEqual(page.errors, []);
  });

  test('saving trims, fills the Ollama defaults and keeps the overlay open', async () => {
    await loadWith(null);
    await openSettings(page);
    await page.check('input[name=settings-mode][value=ollama]');
    assert.deepEqual((await overlay(page)).fields, ['ollama']);
    assert.equal((await overlay(page)).account, false);
    await page.fill('#settings-ollama-url', '  http://127.0.0.1:11500/  ');
    await page.fill('#settings-ollama-model', '   ');
    await page.click('#settings-save');
    assert.deepEqual(await stored(page), { mode: 'ollama',
      ollama: { url: 'http://127.0.0.1:11500/', model: 'gemma4:31b-it-bf16' }, openai: { url: '', key: '', model: '' } });
    let got = await overlay(page);
    assert.equal(got.status, 'saved — ollama');
    assert.deepEqual(got.badges, [['modeInd', 'LOCAL · ollama', '#ic-lock']]);
    assert.equal(await page.isVisible('#settingsOverlay'), true);

    // Back to the hosted back end: the badge goes, the account block comes back.
    await page.fill('#settings-ollama-url', '');
    await page.check('input[name=settings-mode][value=cloud]');
    await page.click('#settings-save');
    got = await overlay(page);
    assert.deepEqual([got.status, got.badges, got.account, got.fields], ['saved — cloud', [], true, []]);
    assert.deepEqual((await stored(page)).ollama, DEFAULTS.ollama);
  });

  test('the bring-your-own token stays in memory and never in storage', async () => {
    await loadWith(null);
    const attrs = await page.evaluate(() => {
      const k = document.getElementById('settings-openai-key');
      return [k.type, k.getAttribute('autocomplete'), k.getAttribute('spellcheck')];
    });
    assert.deepEqual(attrs, ['password', 'off', 'false']);
    await openSettings(page);
    await page.check('input[name=settings-mode][value=openai_compat]');
    await page.fill('#settings-openai-url', ' https://byo.test/v1 ');
    await page.fill('#settings-openai-key', ' sk-secret ');
    await page.fill('#settings-openai-model', ' big-model ');
    await page.click('#settings-save');
    assert.deepEqual(await stored(page), { mode: 'openai_compat', ollama: DEFAULTS.ollama,
      openai: { url: 'https://byo.test/v1', key: '', model: 'big-model' } });
    let got = await overlay(page);
    assert.equal(got.status, 'saved — openai_compat');
    // Stored only: no badge, and the option says where chats still go.
    assert.deepEqual(got.badges, []);
    assert.match(await page.textContent('#inf-opt-byo .inf-cap'), /chats still go to the hosted Veskar AI/);
    assert.equal(got.values[3], ' sk-secret ');
    const cfg = await page.evaluate(() => window.veskarSettings.currentConfig());
    assert.equal(cfg.openai.key, '');
    assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes('sk-secret'));
    await screenshot(page, 'settings-byo-saved');
    await page.reload();
    got = await overlay(page);
    assert.equal(got.values[3], '');
    assert.deepEqual(got.checked, ['openai_compat']);

    // A record an older page wrote with its token: shown once, gone from storage at load.
    await loadWith(JSON.stringify({ mode: 'openai_compat', openai: { url: 'u', key: 'sk-old', model: 'm' } }));
    got = await overlay(page);
    assert.equal(got.values[3], 'sk-old');
    assert.deepEqual(await stored(page), { mode: 'openai_compat', openai: { url: 'u', key: '', model: 'm' } });
    assert.equal((await page.evaluate(() => window.veskarSettings.currentConfig())).openai.key, '');
  });

  test('a saved choice steers the next chat request without a reload', async () => {
    await loadWith(null);
    app.chat.requests.length = 0;
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/chat')) sent.push(r.headers()); });
    const ask = async (q) => {
      app.chat.reply({ steps: [{ write: sse('ok ' + q) }, { write: DONE }] });
      await page.fill('#composerInput', q);
      await page.press('#composerInput', 'Enter');
      await page.waitForFunction((t) => [...document.querySelectorAll('.veskar-bubble-assistant')]
        .some((b) => b.textContent.includes(t)), 'ok ' + q);
    };
    await ask('hosted');
    await openSettings(page);
    await page.check('input[name=settings-mode][value=ollama]');
    // The fake plays the local Ollama server too.
    await page.fill('#settings-ollama-url', app.backend.url);
    await page.fill('#settings-ollama-model', 'tiny-model');
    await page.click('#settings-save');
    await page.click('#settingsClose');
    await ask('local');
    await openSettings(page);
    await page.check('input[name=settings-mode][value=openai_compat]');
    await page.fill('#settings-openai-key', 'sk-never-sent');
    await page.click('#settings-save');
    await page.click('#settingsClose');
    await ask('byo');
    const upstream = app.chat.requests.map((r) => JSON.parse(r.body));
    assert.deepEqual(upstream, [
      { messages: [{ role: 'user', content: 'hosted' }], stream: true },
      { messages: [{ role: 'user', content: 'local' }], stream: true, model: 'tiny-model' },
      { messages: [{ role: 'user', content: 'byo' }], stream: true },
    ]);
    assert.deepEqual(sent.map((h) => [h['x-inference-mode'], h['x-ollama-url'], h['x-ollama-model']]), [
      [undefined, undefined, undefined], ['ollama', app.backend.url, 'tiny-model'],
      [undefined, undefined, undefined]]);
    assert.ok(app.chat.requests.every((r) => !JSON.stringify(r).includes('sk-never-sent')));
    // The store records the mode of the latest send.
    const mode = await page.evaluate(() => new Promise((resolve) => {
      const req = indexedDB.open('veskar', 1);
      req.onsuccess = () => {
        const all = req.result.transaction('conversations').objectStore('conversations').getAll();
        all.onsuccess = () => { req.result.close(); resolve(all.result.map((c) => c.mode)); };
      };
    }));
    assert.deepEqual(mode, ['openai_compat']);
    assert.deepEqual(page.errors, []);
  });

  test('off the desktop the Ollama choice is hidden, yet a stored one is still used', async () => {
    await loadWith(JSON.stringify({ mode: 'ollama', ollama: { url: web.backend.url, model: 'web-model' } }), web);
    await openSettings(page);
    const got = await overlay(page);
    assert.equal(got.ollamaShown, false);
    assert.equal(await page.isVisible('text=Local LLM'), false);
    assert.equal(await page.isVisible('#inf-opt-byo .inf-name'), true);
    web.chat.reply({ steps: [{ write: sse('from ollama') }, { write: DONE }] });
    await page.click('#settingsClose');
    await page.evaluate(() => window.veskar.send('web ollama'));
    assert.deepEqual(JSON.parse(web.chat.requests[0].body),
      { messages: [{ role: 'user', content: 'web ollama' }], stream: true, model: 'web-model' });
    // On the desktop page it shows.
    await loadWith(null);
    assert.equal((await overlay(page)).ollamaShown, true);
  });
});

describe('sign-in and the send gate', () => {
  let open, gated, signin, browser;
  before(async () => {
    open = await launchApp({ desktop: true });
    gated = await launchApp({ desktop: true, auth: true });
    signin = await launchApp({ desktop: true, auth: true, oidc: true });
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await open?.close();
    await gated?.close();
    await signin?.close();
  });

  const account = (page) => page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      state: ['auth-signed-out', 'auth-signed-in', 'auth-signed-in-norole'].filter(shown),
      parts: ['auth-signin', 'auth-name', 'auth-avatar', 'auth-signout', 'auth-need-role'].filter(shown),
      name: document.getElementById('auth-name').textContent,
      prompt: shown('auth-gate-prompt'),
      auth: { ...window.veskarAuth },
      foot: [...document.querySelectorAll('.sb-foot .av, .sb-foot .name, .sb-foot .sub')].map((e) => e.textContent),
    };
  });

  async function pageOn(server, cookie) {
    const page = await browser.newPage();
    await page.context().clearCookies();
    if (cookie) {
      await page.context().addCookies([{ name: 'veskar_session', value: cookie, url: server.url }]);
    }
    const me = page.waitForResponse((r) => r.url().endsWith('/auth/me'));
    await page.goto(server.url + '/');
    await me;
    // Only a server with sign-in routes changes the state the page starts in.
    if (server === signin) await page.waitForFunction(() => window.veskarAuth.sign_in_available);
    return page;
  }

  test('without sign-in routes the gate refuses at the page and leads nowhere', async () => {
    const page = await pageOn(gated);
    const got = await account(page);
    assert.deepEqual(got.state, ['auth-signed-out']);
    assert.deepEqual(got.auth, { signed_in: false, is_tester: false, name: '', avatar: '', sign_in_available: false });
    assert.deepEqual(got.foot, ['–', 'Not signed in', 'SIGNED OUT']);
    await page.fill('#composerInput', 'may I?');
    await page.press('#composerInput', 'Enter');
    await page.waitForSelector('#auth-gate-prompt:not([hidden])');
    assert.deepEqual(gated.chat.requests, []);
    assert.equal(await page.inputValue('#composerInput'), 'may I?', 'the refused question was lost');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.veskar-bubble').length), 0);
    await screenshot(page, 'auth-gate-prompt');
    // Neither sign-in button leaves for the missing /auth/login; the prompt's opens the overlay.
    const url = page.url();
    await page.click('#auth-gate-signin');
    await page.waitForSelector('#settingsOverlay:not([hidden])');
    await page.click('#auth-signin');
    assert.equal(page.url(), url);
    // A refusal from the service shows the notice without a link.
    await page.evaluate(() => { window.veskarAuthCanSend = () => true; });
    await page.click('#settingsClose');
    await page.evaluate(() => window.veskar.send('past the page gate'));
    const notice = await page.evaluate(() => ({
      text: document.querySelector('.veskar-error').textContent,
      links: document.querySelectorAll('.veskar-error a').length,
    }));
    assert.deepEqual(notice, { text: 'Sign in to use the Veskar AI — only the hosted AI needs an account; ' +
      'everything else is free. ', links: 0 });
    assert.deepEqual(gated.chat.requests, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('with the gate off a signed-out player may ask', async () => {
    const page = await pageOn(open);
    assert.deepEqual((await account(page)).state, ['auth-signed-out']);
    open.chat.reply({ steps: [{ write: sse('free answer') }, { write: DONE }] });
    await page.evaluate(() => window.veskar.send('open question'));
    assert.equal(open.chat.requests.length, 1);
    assert.equal(await page.isVisible('#auth-gate-prompt'), false);
    assert.equal(await page.evaluate(() => window.veskarAuthCanSend()), true);
    await page.close();
  });

  test('a tester is let through; a player without the role is held back', async () => {
    const rows = [
      ['tester', { name: 'Kara Vale', groups: ['veskar-testers', 'x'] }, ['auth-signed-in'],
        ['auth-name', 'auth-avatar', 'auth-signout'], true, ['KV', 'Kara Vale', 'TESTER']],
      ['no role', { name: 'Bo', groups: ['other'] }, ['auth-signed-in-norole'], ['auth-signout', 'auth-need-role'], false,
        ['B', 'Bo', 'NO TESTER ROLE']],
      ['no groups', { name: '' }, ['auth-signed-in-norole'], ['auth-signout', 'auth-need-role'], false,
        ['–', 'Signed in', 'NO TESTER ROLE']],
      ['signed out', null, ['auth-signed-out'], ['auth-signin'], false, ['–', 'Not signed in', 'SIGNED OUT']],
    ];
    for (const [label, session, state, parts, allowed, foot] of rows) {
      const page = await pageOn(signin, session && signin.session(session));
      const got = await account(page);
      assert.deepEqual([got.state, got.parts, got.foot], [state, parts, foot], label);
      assert.equal(got.auth.sign_in_available, true, label);
      if (label === 'tester') assert.equal(got.name, 'Kara Vale');
      const before = signin.chat.requests.length;
      signin.chat.reply({ steps: [{ write: sse('tester answer') }, { write: DONE }] });
      await page.evaluate(() => window.veskar.send('gated question'));
      assert.equal(signin.chat.requests.length - before, allowed ? 1 : 0, label);
      assert.equal(await page.isVisible('#auth-gate-prompt'), !allowed, label);
      if (label === 'tester') {
        // The signed-in user's token goes to the hosted back end.
        assert.equal(signin.chat.requests.at(-1).headers.authorization, 'Bearer id-token');
        await openSettings(page);
        await screenshot(page, 'settings-signed-in');
      }
      if (label === 'signed out') {
        // With sign-in routes the service's refusal links to them, and the buttons go there.
        signin.chat.replies.length = 0;
        await page.evaluate(() => { window.veskarAuthCanSend = () => true; });
        await page.evaluate(() => window.veskar.send('refused by the service'));
        assert.equal(await page.getAttribute('.veskar-error a', 'href'), '/auth/login');
        const [req] = await Promise.all([page.waitForRequest((r) => r.url().endsWith('/auth/login')),
          page.click('#auth-gate-signin')]);
        assert.ok(req.isNavigationRequest());
      }
      assert.deepEqual(page.errors, [], label);
      await page.close();
    }
  });

  test('sign-out is there for every signed-in player and leaves for /auth/logout', async () => {
    for (const [label, groups] of [['tester', ['veskar-testers']], ['no role', ['other']]]) {
      const page = await pageOn(signin, signin.session({ name: 'Kara', groups }));
      await openSettings(page);
      // Seen on screen, not merely without `hidden`.
      assert.equal(await page.isVisible('#auth-signout'), true, label);
      const box = await page.locator('#auth-signout').boundingBox();
      assert.ok(box && box.width > 0 && box.height > 0, label);
      const [req] = await Promise.all([page.waitForRequest((r) => r.url().endsWith('/auth/logout')),
        page.click('#auth-signout')]);
      assert.ok(req.isNavigationRequest(), label);
      await page.close();
    }
  });

  test('a send before /auth/me answers is refused', async () => {
    const page = await browser.newPage();
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/auth/me', async (route) => { await held; await route.continue(); });
    await page.context().addCookies([{ name: 'veskar_session', url: signin.url,
      value: signin.session({ name: 'Kara', groups: ['veskar-testers'] }) }]);
    await page.goto(signin.url + '/');
    const before = signin.chat.requests.length;
    await page.evaluate(() => window.veskar.send('too early'));
    assert.equal(signin.chat.requests.length, before);
    assert.equal(await page.isVisible('#auth-gate-prompt'), true);
    release();
    await page.waitForFunction(() => window.veskarAuth.is_tester);
    assert.equal(await page.isVisible('#auth-gate-prompt'), false);
    await page.close();
  });

  test('odd /auth/me answers: errors sign out, unreadable ones change nothing, avatars only from safe places', async () => {
    const rows = [
      ['network failure', (r) => r.abort(), { signed_in: false, sign_in_available: false }, null],
      ['500', (r) => r.fulfill({ status: 500, body: 'boom' }), { signed_in: false, sign_in_available: true }, null],
      ['not JSON', (r) => r.fulfill({ status: 200, body: 'nope' }), { signed_in: false, sign_in_available: true }, null],
      ['https avatar', (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ signed_in: true, is_tester: true, name: '<b>N</b>', avatar: 'https://cdn.test/a.png' }) }),
      { signed_in: true, sign_in_available: true }, 'https://cdn.test/a.png'],
      ['http avatar elsewhere', (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ signed_in: true, is_tester: true, name: 'N', avatar: 'http://cdn.test/a.png' }) }),
      { signed_in: true, sign_in_available: true }, 'data:'],
      ['javascript avatar', (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ signed_in: true, is_tester: true, name: 'N', avatar: 'javascript:alert(1)' }) }),
      { signed_in: true, sign_in_available: true }, 'data:'],
    ];
    for (const [label, answer, want, avatar] of rows) {
      const page = await browser.newPage();
      await page.route('**/auth/me', answer);
      const failed = page.waitForEvent('requestfailed', (r) => r.url().endsWith('/auth/me')).catch(() => null);
      await page.goto(open.url + '/');
      if (want.sign_in_available) await page.waitForFunction(() => window.veskarAuth.sign_in_available);
      else await failed;
      const got = await page.evaluate(() => ({ auth: { ...window.veskarAuth },
        src: document.getElementById('auth-avatar').src, name: document.getElementById('auth-name').textContent,
        bold: document.querySelectorAll('#auth-name b').length }));
      assert.equal(got.auth.signed_in, want.signed_in, label);
      assert.equal(got.auth.sign_in_available, want.sign_in_available, label);
      if (avatar) assert.ok(got.src.startsWith(avatar), `${label}: ${got.src.slice(0, 40)}`);
      if (label === 'https avatar') assert.deepEqual([got.name, got.bold], ['<b>N</b>', 0]);
      await page.close();
    }
  });
});

// The page as a player first sees it: its markup, assets and styles.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp, staticTree } from './launcher.mjs';
import { screenshot, startBrowser } from './harness.mjs';

// The page's own scripts, in the layout's order, and those not built yet (they answer 404).
const PAGE_SCRIPTS = ['app', 'auth', 'settings', 'conversations', 'ui_controls', 'fits-search',
  'bugreport', 'stubs', 'chat'];
const NOT_YET_BUILT = [];

describe('page shell', () => {
  let app, browser, page;
  before(async () => {
    // The desktop shows "local" and the engine's own version, whatever the back end says.
    app = await launchApp({ desktop: true, stats: { runtime: 'cloud-eu', tools_count: 21,
      chat_model: 'qwen-72b', eval_pass_rate: '97%', eval_total: '190', version: '0.9.0' } });
    browser = await startBrowser();
    page = await browser.newPage();
    await page.goto(app.url + '/');
    await page.waitForSelector('#sbList .veskar-recents-empty');
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });

  // The markup as the scripts leave it at start: what they read, and what they add.
  test('every id, class and data attribute the scripts use is there, once where unique', async () => {
    const table = [
      ['#composerInput', 1], ['.mode-pill', 3], ['.mode-pill.chat.active[data-mode=chat]', 1],
      ['input[name=settings-mode]', 3], ['input[name=settings-mode][value=cloud]:checked', 1],
      ['.fit-overview', 2], ['.fit-overview[data-side=eft]', 2], ['.slot-row[data-tier=high]', 2],
      ['.slot-row[data-tier=rig] .label', 2], ['#cfResultTemplate', 1], ['template#cfResultTemplate', 1],
      ['.sb-utility .sb-icon', 5],
      ['.main-head .right .icon-btn', 3], ['.main-head .right .icon-btn[title=Share]', 1],
      ['.main-head .right .icon-btn[title=Branch]', 1], ['.main-head .right .icon-btn[title=More]', 1],
      // No sample history: the store's own list, empty on a first launch.
      ['#sbList', 1], ['#sbList > *', 1], ['#sbList .veskar-recents-empty', 1], ['#sbList .sb-item', 0],
      ['#sbMenu .sb-menu-item', 7], ['#sbMenu .sb-menu-item[data-id]', 6], ['#sbMenu .sb-menu-item.more', 1],
      ['#sbMenu .sb-menu-item.active[data-id=mechanics]', 1], ['#sbMenu .sb-menu-item svg.ic use', 7],
      ['#sbPrimary', 1], ['#sbPrimaryLabel', 1], ['#sbPrimary.active-new', 0], ['#modePills', 1],
      ['#bugReportBtn.sb-menu-item', 1], ['.sb-foot .av', 1], ['.sb-foot .name', 1], ['.sb-foot .sub', 1],
      ['.sb-foot .sb-icon[title=Settings]', 1], ['.sb-utility .sb-icon.disabled', 0],
      ['.sb-utility .sb-icon[title=Back]', 1], ['.sb-utility .sb-icon[title=Forward]', 1],
      ['.sb-utility .sb-icon[title=Menu]', 1], ['.sb-utility .sb-icon[title="Toggle panel"]', 1],
      ['.sb-utility .sb-icon[title=Search]', 1], ['#sb.sb[data-mode=chat]', 1], ['#sb.collapsed', 0],
      ['#mainArea[data-mode=chat]', 1], ['.view.active', 1], ['#modeInd.mode-indicator #modeText', 1],
      ['#convoTitle', 1], ['#convoMeta', 1], ['#modeChip', 1], ['#hint1', 1], ['#hint2', 1],
      ['.composer .send', 1], ['.mode-local-badge', 0],
      ['.view.view-chat.active[data-view=chat] > .view-inner', 1],
      ['.view-chat .subview', 7], ['.view-chat .subview.active[data-cat=mechanics]', 1],
      ['.view-chat .subview[data-cat=new] .suggest .stext', 6], ['.view-chat .q-card .qtext', 36],
      ['.view-chat .answer-block', 0], ['.view-chat .formula', 0],
      ['.field .opts', 7], ['.slider-row input[type=range] + * b', 2],
      ['#veskar-sbdel-style', 1], ['#veskar-ui-style', 1], ['#veskar-stub-style', 1],
      ['.veskar-stub-banner', 7], ['.view-pvp > .veskar-stub-banner:first-child', 1],
      ['.view-pve .subview:not([data-cat=community]) > .veskar-stub-banner:first-child', 6],
      ['.veskar-stub-banner .veskar-stub-dot[aria-hidden=true]', 7],
      ['.view-pve .subview[data-cat=community] .veskar-stub-banner', 0],
      ['#veskarConfirmBackdrop', 0], ['.veskar-toast', 0], ['.veskar-overflow', 0], ['.veskar-recents-filter', 0],
      ['.veskar-bubble', 0],
      ['.view-pve[data-view=pve] .subview', 7], ['.view-pve .subview.active[data-cat=abyss]', 1],
      ['.view-pve .subview[data-cat=new] .activity-card', 6],
      ['.view-pvp[data-view=pvp] .subview', 5], ['.view-pvp .subview.active[data-cat=new]', 1],
      ['.view-pvp .sysnode[data-heat]', 8], ['.view-pvp .subview[data-cat=new] .pilot-row', 10],
      ['.view-pvp .subview[data-cat=roster] .pilot-row', 14],
      ['.view-pvp input[type=range][min="1"][max="30"][value="10"]', 1],
      ['#auth-gate-prompt.auth-gate[hidden]', 1], ['#auth-gate-signin.btn-discord', 1],
      ['#settingsOverlay.settings-overlay[hidden]', 1], ['#settingsClose', 1], ['.settings-panel', 1],
      ['#settings-fields-ollama[data-mode=ollama][hidden]', 1], ['.inf-fields[data-mode]', 2],
      ['#settings-fields-openai[data-mode=openai_compat][hidden]', 1],
      ['#settings-openai-key[type=password][autocomplete=off][spellcheck=false]', 1],
      ['#settings-ollama-url', 1], ['#settings-ollama-model', 1], ['#settings-openai-url', 1],
      ['#settings-openai-model', 1], ['#settings-save', 1], ['#settings-status', 1],
      ['input[name=settings-mode]:checked', 1], ['#inf-opt-ollama:not([hidden])', 1],
      ['.inf-opt-auth:not([hidden])', 1], ['#inf-opt-cloud', 1], ['#inf-opt-byo', 1],
      ['#auth-signin', 1], ['#auth-signout', 1], ['#auth-name', 1], ['#auth-avatar', 1], ['#auth-need-role', 1],
      ['#auth-gate-prompt button', 1],
      ['#auth-signed-out:not([hidden])', 1], ['#auth-signed-in[hidden]', 1], ['#auth-signed-in-norole[hidden]', 1],
      ['.cf-activity[data-facet=activity] .opts .opt', 5], ['.cf-activity .opt.active', 1],
      ['.cf-clone button[data-clone]', 2], ['.field .opts .cf-clone', 0],
      ['#cfSource option', 5], ['#cfSource optgroup[label=Abyss] option', 3],
      ['.fo-pane.fo-eft.active[data-foside=eft] .eft-body', 2],
      ['.gauge[data-g]', 6], ['.gauge.na[data-g=cap]', 2], ['symbol[id^=mi-]', 10], ['symbol[id^=ic-]', 29],
      ['#hullGrad stop', 3], ['img.ship-svg:not([src])', 2], ['.statusbar .l > span', 4],
    ];
    const counts = await page.evaluate((sels) => sels.map((s) => document.querySelectorAll(s).length),
      table.map((r) => r[0]));
    const wrong = table.filter((r, i) => counts[i] !== r[1]).map((r, i) => `${r[0]}: want ${r[1]}`);
    assert.deepEqual(table.map((r, i) => [r[0], counts[i]]).filter((r, i) => r[1] !== table[i][1]), [], wrong.join('\n'));
    const dupIds = await page.evaluate(() => {
      const seen = {};
      document.querySelectorAll('[id]').forEach((e) => { seen[e.id] = (seen[e.id] || 0) + 1; });
      return Object.entries(seen).filter(([, n]) => n > 1);
    });
    assert.deepEqual(dupIds, []);
  });

  test('texts and flags the scripts read', async () => {
    const got = await page.evaluate(() => ({
      title: document.title,
      version: document.documentElement.dataset.appVersion,
      versionSpan: document.querySelector('.statusbar .r span').textContent,
      right: document.querySelector('.statusbar .r').textContent,
      left: document.querySelector('.statusbar .l').textContent,
      gate: window.veskarAuthGateEnabled,
      desktop: window.veskarIsDesktop,
      placeholder: document.getElementById('composerInput').placeholder,
      tools: document.querySelector('.composer-bar .left').textContent.replace(/\s+/g, ' ').trim(),
    }));
    assert.equal(got.title, 'VESKAR — VESKAR');
    assert.equal(got.version, got.versionSpan);
    assert.equal(got.right, 'session · 4b2c v0.11.4');
    assert.equal(got.left, 'veskar · local tools registered · 21 model · qwen-72b eval · 97% / 190 Q');
    assert.equal(got.gate, false);
    assert.equal(got.desktop, true);
    assert.equal(got.placeholder, 'Ask how something works — capacitor mechanics, sec-status formulas, lore.');
    assert.equal(got.tools, '▸ CHAT Wiki / SDE ◆ Mechanics ⚙ Tools: 21');
    assert.ok(app.backend.statsRequests >= 1, 'the status bar never asked the hosted back end');
    assert.deepEqual(app.backend.unexpected, []);
  });

  test('the Branch button, the composer chips and the local badge draw icons, not font glyphs', async () => {
    // Glyphs a stock Debian desktop has no font for: they would show as empty boxes.
    const GLYPHS = /[⎘⌕🔒]/u;
    const drawn = (root) => {
      const use = root.querySelector('svg use');
      const id = use && use.getAttribute('href');
      const symbol = id && document.querySelector('symbol' + id);
      const box = root.querySelector('svg') && root.querySelector('svg').getBoundingClientRect();
      return { icon: id, symbol: !!symbol, size: box ? box.width > 0 && box.height > 0 : false,
        text: root.textContent.trim() };
    };
    const controls = await page.evaluate((d) => {
      const drawnIn = new Function('return ' + d)();
      return {
        branch: drawnIn(document.querySelector('.main-head .icon-btn[title=Branch]')),
        hint1: drawnIn(document.getElementById('hint1')),
      };
    }, drawn.toString());
    assert.deepEqual(controls, {
      branch: { icon: '#ic-branch', symbol: true, size: true, text: '' },
      hint1: { icon: '#ic-search', symbol: true, size: true, text: 'Wiki / SDE' },
    });
    // The chat mode's script sets its own second chip; the markup's first one is drawn too.
    const markup = await (await fetch(app.url + '/')).text();
    const hint2 = markup.match(/<span id="hint2"[^]*?<\/span><\/span>/)[0];
    assert.match(hint2, /<use href="#ic-paste"\/>/);
    assert.ok(!GLYPHS.test(markup), 'a glyph without a font is in the markup');
    // The local badge (Ollama saved) draws its lock from the icons.
    await page.evaluate(() => localStorage.setItem('veskar.inference', '{"mode":"ollama"}'));
    await page.reload();
    const badge = await page.evaluate((d) => new Function('return ' + d)()(document.querySelector('.mode-local-badge')),
      drawn.toString());
    assert.deepEqual(badge, { icon: '#ic-lock', symbol: true, size: true, text: 'LOCAL · ollama' });
    await page.evaluate(() => localStorage.removeItem('veskar.inference'));
    await page.reload();
    await page.waitForSelector('#sbList .veskar-recents-empty');
    assert.deepEqual(page.errors, []);
  });

  test('scripts load in the fixed order', async () => {
    const scripts = await page.evaluate(() => [...document.scripts].filter((s) => s.src)
      .map((s) => [new URL(s.src).pathname + new URL(s.src).search, s.defer]));
    const v = '?v=v0.11.4';
    assert.deepEqual(scripts, [
      ['/static/js/app.js' + v, false], ['/static/js/auth.js' + v, true],
      ['/static/js/settings.js' + v, true], ['/static/js/conversations.js' + v, true],
      ['/static/js/ui_controls.js' + v, true], ['/static/js/fits-search.js' + v, true],
      ['/static/js/bugreport.js' + v, true], ['/static/js/marked.min.js', false],
      ['/static/js/purify.min.js', false], ['/static/js/stubs.js' + v, true],
      ['/static/js/chat.js' + v, true],
    ]);
  });

  test('the page scripts load and start', async () => {
    const got = await page.evaluate(() => ({
      convos: Object.keys(window.veskarConvos || {}).filter((k) => typeof window.veskarConvos[k] === 'function'),
      settings: typeof window.veskarSettings?.currentConfig, save: typeof window.veskarSettings?.save,
      auth: { ...window.veskarAuth }, canSend: window.veskarAuthCanSend?.(), onGated: typeof window.veskarAuthOnGated,
      chat: typeof window.veskar?.send,
    }));
    for (const f of ['startMessage', 'appendDelta', 'finishMessage', 'abortMessage', 'newConversation', 'activate',
      'refreshSidebar', 'exportConversation', 'renameConversation', 'deleteActive', 'forkConversation', 'exportAll']) {
      assert.ok(got.convos.includes(f), f);
    }
    assert.deepEqual([got.settings, got.save, got.canSend, got.onGated, got.chat],
      ['function', 'function', true, 'function', 'function']);
    assert.deepEqual(got.auth, { signed_in: false, is_tester: false, name: '', avatar: '', sign_in_available: false });
    for (const name of PAGE_SCRIPTS) {
      const res = await page.request.get(`${app.url}/static/js/${name}.js`);
      assert.equal(res.status(), NOT_YET_BUILT.includes(name) ? 404 : 200, name);
    }
    assert.deepEqual(page.errors, []);
  });

  test('every asset of the tree answers with its type', async () => {
    const want = { css: 'text/css', js: 'text/javascript', svg: 'image/svg+xml', json: 'application/json', map: 'application/json' };
    const tree = staticTree();
    for (const path of tree) {
      const res = await page.request.get(`${app.url}/static/${path}`);
      assert.equal(res.status(), 200, path);
      const ext = path.split('.').pop();
      assert.ok(res.headers()['content-type'].startsWith(want[ext]), `${path}: ${res.headers()['content-type']}`);
    }
    // The folder listings name exactly the tree: nothing embedded stands in for a later file.
    const listed = [];
    const crawl = async (dir) => {
      const html = await (await page.request.get(`${app.url}/static/${dir}`)).text();
      for (const [, href] of html.matchAll(/<a href="([^"]+)">/g)) {
        const name = decodeURIComponent(href);
        if (name.endsWith('/')) await crawl(dir + name);
        else listed.push(dir + name);
      }
    };
    await crawl('');
    assert.deepEqual(listed.sort(), tree);
    assert.deepEqual(page.errors, []);
    assert.ok(browser.blocked.some((u) => u.includes('fonts.googleapis.com')), 'web-font request not seen');
    assert.ok(browser.blocked.every((u) => !u.includes('127.0.0.1')));
    assert.ok(await page.evaluate(() => typeof marked.parse === 'function' && typeof DOMPurify.sanitize === 'function'));
  });

  test('styles apply: tokens, hidden, mode colour, one scroller', async () => {
    const got = await page.evaluate(() => {
      const css = (el, p) => getComputedStyle(el).getPropertyValue(p).trim();
      const send = document.querySelector('.composer .send');
      const main = document.getElementById('mainArea');
      const chatBg = css(send, 'background-color');
      main.dataset.mode = 'pvp';
      const pvpBg = css(send, 'background-color');
      const pvpChip = css(document.getElementById('modeChip'), 'color');
      main.dataset.mode = 'pve';
      const pveBg = css(send, 'background-color');
      main.dataset.mode = 'chat';
      const discord = document.getElementById('auth-signin');
      discord.hidden = true;
      const auth = document.querySelector('.inf-opt-auth');
      auth.hidden = true;
      const hidden = [css(discord, 'display'), css(auth, 'display')];
      discord.hidden = false;
      auth.hidden = false;
      const view = document.querySelector('.view.view-chat.active');
      const tall = document.createElement('div');
      tall.style.height = '3000px';
      view.querySelector('.view-inner').appendChild(tall);
      const viewScrolls = view.scrollHeight > view.clientHeight && css(view, 'overflow-y') === 'auto';
      const pageScroll = document.scrollingElement.scrollHeight === innerHeight;
      tall.remove();
      const app = document.querySelector('.app').getBoundingClientRect();
      return {
        fitsWidth: app.width === innerWidth && document.querySelector('.statusbar').getBoundingClientRect().right <= innerWidth,
        voidBg: css(document.body, 'background-color'), chatBg, pvpBg, pvpChip, pveBg, hidden,
        pageScroll, viewScrolls,
        sbCols: css(document.querySelector('.app'), 'grid-template-columns'),
        statusFont: css(document.querySelector('.statusbar'), 'font-size'),
        pip: css(document.querySelector('.pip'), 'background-color'),
      };
    });
    assert.equal(got.voidBg, 'rgb(6, 8, 12)');
    assert.equal(got.chatBg, 'rgb(74, 214, 245)');
    assert.equal(got.pvpBg, 'rgb(255, 140, 61)');
    assert.equal(got.pvpChip, 'rgb(255, 140, 61)');
    assert.equal(got.pveBg, 'rgb(125, 139, 255)');
    assert.deepEqual(got.hidden, ['none', 'none']);
    assert.ok(got.pageScroll, 'the page itself scrolls');
    assert.ok(got.fitsWidth, 'the page is wider than the window');
    assert.ok(got.viewScrolls, 'the active view does not scroll');
    assert.match(got.sbCols, /^256px /);
    assert.equal(got.statusFont, '10px');
    assert.equal(got.pip, 'rgb(110, 216, 120)');
    const shot = await screenshot(page, 'page-chat');
    assert.ok(shot);
  });

  test('the fit overview has two columns wide and one narrow', async () => {
    const cols = async (width) => {
      await page.setViewportSize({ width, height: 900 });
      return page.evaluate(() => {
        const pve = document.querySelector('.view-pve');
        document.querySelectorAll('.view').forEach((v) => v.classList.toggle('active', v === pve));
        const fo = pve.querySelector('.subview.active .fit-overview');
        return getComputedStyle(fo).gridTemplateColumns.split(' ').length;
      });
    };
    assert.equal(await cols(1400), 2);
    await screenshot(page, 'page-pve-abyss');
    assert.equal(await cols(1000), 1);
    await page.setViewportSize({ width: 1024, height: 640 });
    const fits = await page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      return r('.composer-wrap').bottom <= innerHeight && r('.statusbar').bottom <= innerHeight &&
        document.scrollingElement.scrollHeight === innerHeight;
    });
    assert.ok(fits, 'composer or status bar pushed off a 1024x640 window');
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  test('the settings overlay shows over the page', async () => {
    await page.evaluate(() => { document.getElementById('settingsOverlay').hidden = false; });
    const z = await page.evaluate(() => getComputedStyle(document.getElementById('settingsOverlay')).zIndex);
    assert.equal(z, '200');
    await page.waitForTimeout(300); // let the fade finish for the picture
    await screenshot(page, 'page-settings');
    await page.evaluate(() => { document.getElementById('settingsOverlay').hidden = true; });
  });
});

describe('ship drawings', () => {
  let app, browser, page;
  before(async () => {
    app = await launchApp();
    browser = await startBrowser();
    page = await browser.newPage();
    await page.goto(app.url + '/');
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });

  test('every drawing parses, is in the manifest and renders in an img', async () => {
    const manifest = await (await page.request.get(`${app.url}/static/img/ships/ships_manifest.json`)).json();
    const ships = staticTree().filter((p) => /^img\/ships\/\d+\.svg$/.test(p));
    assert.ok(ships.length >= 20);
    assert.equal(Object.keys(manifest).length, ships.length);
    const results = await page.evaluate(async (paths) => {
      const out = [];
      for (const p of paths) {
        const text = await (await fetch('/static/' + p)).text();
        const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
        const img = new Image();
        img.src = '/static/' + p;
        await img.decode().catch(() => {});
        out.push({ p, ok: !doc.querySelector('parsererror'), w: img.naturalWidth });
      }
      return out;
    }, ships);
    for (const r of results) {
      assert.ok(r.ok, `${r.p} does not parse`);
      assert.ok(r.w > 0, `${r.p} does not render`);
      const id = r.p.match(/(\d+)\.svg$/)[1];
      assert.equal(manifest[id].svgPath, id + '.svg');
    }
    await page.evaluate(() => {
      const view = document.querySelector('.view-pve');
      document.querySelectorAll('.view').forEach((v) => v.classList.toggle('active', v === view));
      const img = view.querySelector('.subview.active .ship-svg');
      img.src = '/static/img/ships/17715.svg';
      img.alt = 'Gila';
      return img.decode();
    });
    await screenshot(page, 'ship-port-gila');
  });
});

describe('hostile status texts', () => {
  test('texts from the hosted back end are shown as text', async () => {
    const hostile = '<img src=x onerror=window.__x=1>';
    const runtime = '"><script>window.__y=1</script>';
    const app = await launchApp({
      stats: { runtime, tools_count: 21, chat_model: hostile, eval_pass_rate: '<b>9</b>',
        eval_total: '', version: '"><script>window.__z=1</script>' },
      health: { status: 'ok', backend: '<i>b</i>', model: hostile },
    });
    const browser = await startBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(app.url + '/');
      const got = await page.evaluate(() => ({
        spans: [...document.querySelectorAll('.statusbar .l > span')].map((s) => s.textContent),
        imgs: document.querySelectorAll('.statusbar img, .statusbar b').length,
        x: typeof window.__x, y: typeof window.__y, z: typeof window.__z,
        title: document.title, scripts: document.scripts.length,
        version: document.documentElement.dataset.appVersion,
        versionSpan: document.querySelector('.statusbar .r span').textContent,
        gate: window.veskarAuthGateEnabled, desktop: window.veskarIsDesktop,
      }));
      assert.deepEqual(got.spans, ['veskar · ' + runtime, 'tools registered · 21',
        'model · ' + hostile, 'eval · <b>9</b>']);
      assert.equal(got.imgs, 0);
      assert.deepEqual([got.x, got.y, got.z], ['undefined', 'undefined', 'undefined']);
      assert.equal(got.title, 'VESKAR — VESKAR');
      assert.equal(got.version, 'v"><script>window.__z=1</script>');
      assert.equal(got.versionSpan, got.version);
      assert.equal(got.scripts, 13);
      assert.deepEqual([got.gate, got.desktop], [false, false]);
      assert.deepEqual(page.errors, []);

      // The status strip quotes the back end's health the same way.
      await page.goto(app.url + '/health');
      const strip = await page.evaluate(() => ({
        vals: [...document.querySelectorAll('.status-strip .val')].map((e) => e.textContent),
        markup: document.querySelectorAll('.status-strip img, .status-strip i').length,
        x: typeof window.__x,
      }));
      assert.deepEqual(strip, { vals: ['ok', 'ok', '<i>b</i>', hostile, 'dev'], markup: 0,
        x: 'undefined' });
      assert.deepEqual(app.backend.unexpected, []);
    } finally {
      await browser.close();
      await app.close();
    }
  });
});

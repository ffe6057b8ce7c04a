// The page as an application window: modes and categories, form choices, example
// questions, the settings overlay, the collapsible sidebar and its recents filter, back and
// forward, the header's Share, Branch and More over the store, toasts and preview banners.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DONE, launchApp, sse } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

const PLACEHOLDER = {
  chat: 'Ask how something works — capacitor mechanics, sec-status formulas, lore.',
  pve: /^Describe the activity — "[^"]+", "[^"]+", "[^"]+"$/,
  pvp: /^"[^"]+" — or paste a fleet doctrine\.$/,
};
const MODES = {
  chat: ['CHAT MODE', '▸ CHAT', 'Wiki / SDE', '◆ Mechanics', 'New chat'],
  pve: ['PVE MODE', '▸ PVE', '◆ Generate fit', '⚒ Industry', 'New build'],
  pvp: ['PVP MODE', '▸ PVP', '⤴ zKill activity', '◆ Doctrine', 'New roam'],
};
// mode, category, menu label, icon, title, meta
const CATEGORIES = [
  ['chat', 'new', null, null, 'New chat', 'veskar://session/new · ready · 22 tools'],
  ['chat', 'mechanics', 'Mechanics', 'ic-cog', 'Browsing · Mechanics', 'veskar://browse/mechanics · 312 indexed pages'],
  ['chat', 'items', 'Items & Modules', 'ic-cube', 'Browsing · Items & Modules', 'veskar://browse/items · 1,412 entries'],
  ['chat', 'ships', 'Ships', 'ic-ship', 'Browsing · Ships', 'veskar://browse/ships · 422 hulls'],
  ['chat', 'lore', 'Lore', 'ic-book', 'Browsing · Lore', 'veskar://browse/lore · 1,209 chronicles'],
  ['chat', 'careers', 'Careers', 'ic-badge', 'Browsing · Careers', 'veskar://browse/careers · 22 sheets'],
  ['chat', 'universe', 'Universe', 'ic-globe', 'Browsing · Universe', 'veskar://browse/universe · 7,945 systems'],
  ['pve', 'new', null, null, 'New build', 'veskar://session/new · creator · ready'],
  ['pve', 'abyss', 'Abyssal Deadspace', 'ic-vortex', 'T4 Electrical · Gila build', 'veskar://build/abyss · creator · 6 tool calls'],
  ['pve', 'l4', 'L4 Missions', 'ic-target', 'L4 Caldari · Mach blitz set', 'veskar://build/l4 · creator · 4 tool calls'],
  ['pve', 'industry', 'Industry / BOM', 'ic-cog', 'Revelation · ME10 BPO build', 'veskar://build/industry · BOM scan'],
  ['pve', 'buildpath', 'Ship Build Path', 'ic-route', 'Caracal → Tengu · 38-day plan', 'veskar://build/path · ESI linked'],
  ['pve', 'ratting', 'Ratting', 'ic-crosshair', 'Delve · Rattlesnake ratting plan', 'veskar://build/ratting · sov sov-1.0'],
  ['pvp', 'new', null, null, '10-man roam · Black Rise', 'veskar://session/2a1f · routing · 4 tool calls'],
  ['pvp', 'solo', 'Solo', 'ic-crosshair', 'Solo · Garmur long-point kite', 'veskar://doctrine/solo · faction frig'],
  ['pvp', 'smallgang', 'Small Gang', 'ic-users', 'Small Gang · Muninn fleet', 'veskar://doctrine/sg · 14 pilots'],
  ['pvp', 'massive', 'Massive Scale', 'ic-shield', 'Massive · Maelstrom blob', 'veskar://doctrine/m · 110 pilots'],
  ['pvp', 'roster', 'Fleet Roster', 'ic-route', 'Fleet roster · Black Rise ops', 'veskar://fleet/roster · 14/47 online'],
];

const chrome = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  const view = document.querySelectorAll('.view.active');
  return {
    modeText: t('modeText'), chip: t('modeChip'), hint1: t('hint1'), hint2: t('hint2'),
    primary: t('sbPrimaryLabel'), title: t('convoTitle'), meta: t('convoMeta'),
    placeholder: document.getElementById('composerInput').placeholder,
    main: document.getElementById('mainArea').dataset.mode, sb: document.getElementById('sb').dataset.mode,
    views: [...view].map((v) => v.dataset.view),
    subviews: [...view].flatMap((v) => [...v.querySelectorAll('.subview.active')].map((s) => s.dataset.cat)),
    pills: [...document.querySelectorAll('.mode-pill.active')].map((p) => p.dataset.mode),
    menu: [...document.querySelectorAll('#sbMenu .sb-menu-item')].map((m) => [m.dataset.id || null,
      m.textContent, m.querySelector('use').getAttribute('href'), m.className]),
    activeNew: document.getElementById('sbPrimary').classList.contains('active-new'),
  };
});

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.veskar-toast')].map((t) => t.textContent));

describe('page chrome', () => {
  let app, browser, page;
  before(async () => { app = await launchApp({ desktop: true }); });
  after(async () => {
    await browser?.close();
    await app?.close();
  });
  const fresh = async () => {
    await browser?.close();
    browser = await startBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
    page = await browser.newPage();
    await page.goto(app.url + '/');
    await page.waitForSelector('#sbList .veskar-recents-empty');
    app.chat.requests.length = 0;
    app.chat.replies.length = 0;
  };
  const ask = async (q) => {
    app.chat.reply({ steps: [{ write: sse('answer to ' + q) }, { write: DONE }] });
    await page.evaluate((t) => window.veskar.send(t), q);
    await page.waitForFunction((t) => [...document.querySelectorAll('#sbList .title-text')]
      .some((e) => e.textContent === t), q);
  };

  test('every mode and category sets its texts, menu and view', async () => {
    await fresh();
    for (const mode of ['chat', 'pve', 'pvp']) {
      await page.click(`.mode-pill[data-mode=${mode}]`);
      const cats = CATEGORIES.filter((c) => c[0] === mode);
      let got = await chrome(page);
      const [text, chip, hint1, hint2, primary] = MODES[mode];
      assert.deepEqual([got.modeText, got.chip, got.hint1, got.hint2, got.primary, got.main, got.sb,
        got.views, got.pills], [text, chip, hint1, hint2, primary, mode, mode, [mode], [mode]], mode);
      if (typeof PLACEHOLDER[mode] === 'string') assert.equal(got.placeholder, PLACEHOLDER[mode]);
      else assert.match(got.placeholder, PLACEHOLDER[mode]);
      // The fits browser opens PVE on its Community Fits entry, first in the menu.
      const start = { chat: 'mechanics', pve: 'community', pvp: 'new' }[mode];
      assert.deepEqual(got.subviews, [start], mode);
      // The menu: its categories in order with their icons, then More.
      const entries = cats.filter((c) => c[2]);
      const fitsEntry = mode === 'pve' ? [['community', 'Community Fits', '#ic-ship']] : [];
      assert.deepEqual(got.menu.map((m) => m.slice(0, 3)), [...fitsEntry,
        ...entries.map((c) => [c[1], c[2], '#' + c[3]]), [null, 'More', '#ic-chevron-down']], mode);
      assert.equal(got.menu.at(-1)[3], 'sb-menu-item more');
      for (const [, cat, label, , title, meta] of cats) {
        if (label) await page.click(`#sbMenu .sb-menu-item[data-id=${cat}]`);
        else await page.click('#sbPrimary');
        got = await chrome(page);
        assert.deepEqual([got.title, got.meta, got.subviews, got.activeNew], [title, meta, [cat], cat === 'new'],
          `${mode}/${cat}`);
        assert.deepEqual(got.menu.filter((m) => m[3].includes('active')).map((m) => m[0]), cat === 'new' ? [] : [cat]);
      }
    }
    assert.deepEqual(page.errors, []);
  });

  test('a mode remembers its category', async () => {
    await fresh();
    let got = await chrome(page);
    assert.deepEqual([got.title, got.subviews, got.menu[0][3]],
      ['Browsing · Mechanics', ['mechanics'], 'sb-menu-item active']);
    await page.click('#sbMenu .sb-menu-item[data-id=lore]');
    await page.click('.mode-pill[data-mode=pvp]');
    await page.click('.mode-pill[data-mode=chat]');
    got = await chrome(page);
    assert.deepEqual([got.title, got.subviews], ['Browsing · Lore', ['lore']]);
    await page.click('.mode-pill[data-mode=pve]');
    assert.deepEqual((await chrome(page)).subviews, ['community']);
  });

  test('choices: Avoid takes several, other fields one; sliders show their value', async () => {
    await fresh();
    await page.click('.mode-pill[data-mode=pvp]');
    const field = (label) => `.view-pvp .subview[data-cat=new] .field:has(> label:text-is("${label}")) .opts`;
    const active = (label) => page.$$eval(field(label) + ' .opt.active', (os) => os.map((o) => o.textContent));
    await page.click(field('Avoid') + ' .opt:text-is("Citadels")');
    await page.click(field('Avoid') + ' .opt:text-is("Bubbles")');
    assert.deepEqual(await active('Avoid'), ['Gate camps', 'Citadels', 'Bubbles']);
    await page.click(field('Avoid') + ' .opt:text-is("Gate camps")');
    assert.deepEqual(await active('Avoid'), ['Citadels', 'Bubbles']);
    await page.click(field('Style') + ' .opt:text-is("Brawl")');
    await page.click(field('Style') + ' .opt:text-is("Snipe")');
    assert.deepEqual(await active('Style'), ['Snipe']);
    await page.fill('.view-pvp input[type=range]', '17');
    assert.equal(await page.textContent('.view-pvp .slider-row .readout b'), '17');
  });

  test('an example question fills the composer and sends nothing', async () => {
    await fresh();
    await page.evaluate(() => {
      const q = document.querySelector('.subview[data-cat=mechanics] .q-card .qtext');
      q.textContent = '  Why   does capacitor\n recharge peak?  ';
    });
    await page.click('.subview[data-cat=mechanics] .q-card');
    const got = await page.evaluate(() => {
      const i = document.getElementById('composerInput');
      return [i.value, document.activeElement === i, i.selectionStart, i.selectionEnd];
    });
    const text = 'Why does capacitor recharge peak?';
    assert.deepEqual(got, [text, true, text.length, text.length]);
    await page.click('#sbPrimary');
    await page.click('.subview[data-cat=new] .suggest');
    assert.equal(await page.inputValue('#composerInput'), 'How does capacitor recharge actually scale?');
    assert.equal(app.chat.requests.length, 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.veskar-bubble').length), 0);
  });

  test('a question asked in PVE or PVP is answered in the chat view', async () => {
    await fresh();
    for (const mode of ['pve', 'pvp']) {
      await page.click(`.mode-pill[data-mode=${mode}]`);
      app.chat.reply({ steps: [{ write: sse('seen in chat') }, { write: DONE }] });
      await page.fill('#composerInput', 'asked in ' + mode);
      await page.press('#composerInput', 'Enter');
      await page.waitForSelector('.view-chat.active .veskar-bubble-assistant .veskar-report-answer');
      const got = await chrome(page);
      assert.deepEqual([got.views, got.main, got.modeText], [['chat'], 'chat', 'CHAT MODE'], mode);
      const visible = await page.isVisible(`.veskar-bubble-user:has-text("asked in ${mode}")`);
      assert.equal(visible, true, mode);
    }
    // A conversation opened from the recents list shows in the chat view too; its delete
    // button does not switch.
    await page.click('.mode-pill[data-mode=pve]');
    await page.hover('#sbList .sb-item');
    await page.click('#sbList .sb-item .sb-item-del');
    await page.click('#veskarConfirmCancel');
    assert.deepEqual((await chrome(page)).views, ['pve']);
    await page.click('#sbList .sb-item');
    await page.waitForFunction(() => document.querySelectorAll('.view-chat.active .view-inner > .veskar-bubble').length === 4);
    assert.deepEqual((await chrome(page)).views, ['chat']);
    // A Shift+Enter line break in PVP stays in PVP.
    await page.click('.mode-pill[data-mode=pvp]');
    await page.fill('#composerInput', 'draft');
    await page.press('#composerInput', 'Shift+Enter');
    assert.deepEqual((await chrome(page)).views, ['pvp']);
    assert.equal(app.chat.requests.length, 2);
  });

  test('the settings overlay opens and closes every way', async () => {
    await fresh();
    const open = () => page.evaluate(() => !document.getElementById('settingsOverlay').hidden);
    const icon = '.sb-foot .sb-icon[title=Settings]';
    await page.click(icon);
    assert.equal(await open(), true);
    await page.click('.settings-panel h3'); // inside the panel: stays
    assert.equal(await open(), true);
    await page.click(icon, { force: true });
    assert.equal(await open(), false);
    await page.click(icon);
    await page.click('#settingsClose');
    assert.equal(await open(), false);
    await page.click(icon);
    await page.mouse.click(5, 5); // the backdrop outside the panel
    assert.equal(await open(), false);
    await page.click(icon);
    await page.keyboard.press('Escape');
    assert.equal(await open(), false);
    await page.evaluate(() => { document.getElementById('auth-gate-prompt').hidden = false; });
    await page.click('#auth-gate-signin');
    assert.equal(await open(), true);
    await screenshot(page, 'chrome-settings-open');
  });

  test('the sidebar collapses to 56 px and stays so after a reload', async () => {
    await fresh();
    await page.click('.sb-utility .sb-icon[title=Menu]');
    await page.waitForFunction(() => document.getElementById('sb').getBoundingClientRect().width === 56);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.sb_collapsed')), '1');
    await page.reload();
    // The main column slides after the sidebar: wait until both have settled.
    await page.waitForFunction(() => document.getElementById('sb').getBoundingClientRect().width === 56 &&
      document.getElementById('mainArea').getBoundingClientRect().left === 56);
    const got = await page.evaluate(() => {
      const shown = (s) => [...document.querySelectorAll(s)].filter((e) => e.getClientRects().length > 0).length;
      return {
        collapsed: document.getElementById('sb').classList.contains('collapsed'),
        width: getComputedStyle(document.getElementById('sb')).width,
        utility: shown('.sb-utility .sb-icon'), pills: shown('.mode-pill'), label: shown('#sbPrimaryLabel'),
        list: shown('#sbList'), recents: shown('.sb-recents'), name: shown('.sb-foot .meta'),
        menuText: shown('#sbMenu .sb-menu-item span'), menuIcons: shown('#sbMenu .sb-menu-item svg'),
        main: document.getElementById('mainArea').getBoundingClientRect().left,
        style: document.querySelectorAll('#veskar-ui-style').length,
      };
    });
    assert.deepEqual(got, { collapsed: true, width: '56px', utility: 1, pills: 0, label: 0, list: 0, recents: 0,
      name: 0, menuText: 0, menuIcons: 7, main: 56, style: 1 });
    await screenshot(page, 'chrome-collapsed');
    await page.click('.sb-utility .sb-icon[title=Menu]');
    await page.waitForFunction(() => document.getElementById('sb').getBoundingClientRect().width === 256);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.sb_collapsed')), '0');
    await page.click('.sb-utility .sb-icon[title="Toggle panel"]');
    assert.equal(await page.evaluate(() => document.getElementById('sb').classList.contains('collapsed')), true);
  });

  test('the recents filter, back and forward', async () => {
    await fresh();
    for (const q of ['capacitor basics', 'tracking', 'Cap stable fits', 'warp speed']) {
      await page.evaluate(() => window.veskar.newConversation());
      await ask(q);
    }
    const titles = () => page.evaluate(() => [...document.querySelectorAll('#sbList .sb-item')]
      .filter((r) => !r.hidden).map((r) => r.querySelector('.title-text').textContent));
    const activeTitle = () => page.evaluate(() => document.querySelector('#sbList .sb-item.active .title-text')?.textContent);
    assert.deepEqual(await titles(), ['warp speed', 'Cap stable fits', 'tracking', 'capacitor basics']);
    assert.equal(await page.evaluate(() => document.querySelector('.sb-utility .sb-icon[title=Back]').classList.contains('disabled')), false);

    // Back and forward walk the visible rows from the active one, within bounds.
    assert.equal(await activeTitle(), 'warp speed');
    await page.click('.sb-utility .sb-icon[title=Back]');
    assert.equal(await activeTitle(), 'warp speed');
    await page.click('.sb-utility .sb-icon[title=Forward]');
    await until(async () => (await activeTitle()) === 'Cap stable fits', 'forward');
    await page.waitForFunction(() => document.querySelectorAll('.veskar-bubble').length === 2);

    await page.click('.sb-utility .sb-icon[title=Search]');
    assert.equal(await page.getAttribute('.veskar-recents-filter', 'placeholder'), 'Filter chats…');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'veskar-recents-filter');
    assert.equal(await page.evaluate(() => document.querySelector('.veskar-recents-filter').nextElementSibling.id), 'sbList');
    await page.keyboard.type('  CAP ');
    assert.deepEqual(await titles(), ['Cap stable fits', 'capacitor basics']);
    await page.click('.sb-utility .sb-icon[title=Forward]');
    await until(async () => (await activeTitle()) === 'capacitor basics', 'forward in the filter');
    // A redraw (a new conversation) keeps the filter.
    await page.evaluate(() => window.veskar.newConversation());
    await ask('capital ships');
    assert.deepEqual(await titles(), ['capital ships', 'Cap stable fits', 'capacitor basics']);
    // With every row hidden, back and forward do nothing.
    await page.fill('.veskar-recents-filter', 'zzz');
    assert.deepEqual(await titles(), []);
    const before = await activeTitle();
    await page.click('.sb-utility .sb-icon[title=Back]');
    await page.click('.sb-utility .sb-icon[title=Forward]');
    assert.equal(await activeTitle(), before);
    await page.press('.veskar-recents-filter', 'Escape');
    assert.equal(await page.$('.veskar-recents-filter'), null);
    assert.equal((await titles()).length, 5);
    await page.click('.sb-utility .sb-icon[title=Search]');
    await page.keyboard.type('warp');
    assert.deepEqual(await titles(), ['warp speed']);
    await page.click('.sb-utility .sb-icon[title=Search]');
    assert.equal(await page.$('.veskar-recents-filter'), null);
    assert.equal((await titles()).length, 5);
  });

  test('Share, Branch and More act on the open conversation', async () => {
    await fresh();
    const [share, branch, more] = ['Share', 'Branch', 'More'].map((t) => `.main-head .right .icon-btn[title=${t}]`);
    await page.click(share);
    await until(async () => (await toasts(page)).length === 1, 'share toast');
    assert.deepEqual(await toasts(page), ['Nothing to share yet.']);
    await page.click(branch);
    await until(async () => (await toasts(page)).length === 2, 'branch toast');
    assert.deepEqual((await toasts(page)).at(-1), 'Open a chat first');
    const placed = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.veskar-toast'));
      return [s.position, s.bottom, s.fontSize];
    });
    assert.deepEqual(placed, ['fixed', '28px', '14px']);
    await screenshot(page, 'chrome-toast');

    app.chat.reply({ steps: [{ write: sse('the a') }, { write: DONE }] });
    await page.fill('#composerInput', 'the q');
    await page.press('#composerInput', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#sbList .sb-item').length === 1);
    await until(async () => (await page.evaluate(() => window.veskarConvos.exportConversation())).includes('the a'), 'stored');
    await page.click(share);
    await until(async () => (await toasts(page)).includes('Conversation copied to clipboard'), 'share toast');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      '# the q\n\n**user:** the q\n\n**assistant:** the a\n');

    // More: placed under its button, closed by a click outside.
    await page.click(more);
    const menu = await page.evaluate(() => {
      const m = document.querySelector('.veskar-overflow').getBoundingClientRect();
      const b = document.querySelector('.main-head .right .icon-btn[title=More]').getBoundingClientRect();
      return { items: [...document.querySelectorAll('.veskar-overflow .veskar-overflow-item')].map((i) => [i.dataset.act, i.textContent]),
        top: Math.round(m.top - b.bottom), right: Math.round(b.right - m.right), width: m.width >= 160 };
    });
    assert.deepEqual(menu, { items: [['rename', 'Rename'], ['delete', 'Delete'], ['export', 'Export']],
      top: 4, right: 0, width: true });
    await screenshot(page, 'chrome-overflow');
    await page.mouse.click(700, 400);
    assert.equal(await page.$('.veskar-overflow'), null);
    await page.click(more);
    await page.click(more);
    assert.equal(await page.$('.veskar-overflow'), null);

    // Rename through the prompt.
    const prompts = [];
    page.once('dialog', (d) => { prompts.push(d.message()); d.accept(' New '); });
    await page.click(more);
    await page.click('.veskar-overflow-item[data-act=rename]');
    await page.waitForFunction(() => document.querySelector('#sbList .title-text').textContent === 'New');
    assert.deepEqual(prompts, ['Rename conversation:']);
    page.once('dialog', (d) => d.dismiss());
    await page.click(more);
    await page.click('.veskar-overflow-item[data-act=rename]');
    assert.equal(await page.textContent('#sbList .title-text'), 'New');

    // Export to the clipboard.
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.click(more);
    await page.click('.veskar-overflow-item[data-act=export]');
    await until(async () => (await toasts(page)).includes('Exported to clipboard'), 'export toast');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      '# New\n\n**user:** the q\n\n**assistant:** the a\n');

    // Branch forks it.
    await page.click(branch);
    await until(async () => (await toasts(page)).includes('Forked into a new chat'), 'fork toast');
    await page.waitForFunction(() => document.querySelectorAll('#sbList .sb-item').length === 2);
    assert.equal(await page.textContent('#sbList .sb-item.active .title-text'), 'New (fork)');

    // Delete asks, then removes the open one.
    await page.click(more);
    await page.click('.veskar-overflow-item[data-act=delete]');
    await page.click('#veskarConfirmOK');
    await page.waitForFunction(() => document.querySelectorAll('#sbList .sb-item').length === 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('veskar.active_conversation')), null);
    assert.deepEqual(page.errors, []);
  });

  test('a toast is gone after 2200 ms', async () => {
    await fresh();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    await page.click('.main-head .right .icon-btn[title=Share]');
    await until(async () => (await toasts(page)).length === 1, 'toast');
    await page.clock.runFor(2199);
    assert.deepEqual(await toasts(page), ['Nothing to share yet.']);
    await page.clock.runFor(1);
    assert.deepEqual(await toasts(page), []);
  });

  test('a blocked clipboard says so', async () => {
    await fresh();
    await ask('to copy');
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await page.click('.main-head .right .icon-btn[title=Share]');
    await until(async () => (await toasts(page)).length === 1, 'toast');
    assert.deepEqual(await toasts(page), ['Copy failed — clipboard blocked']);
  });

  test('previews carry one banner each, and the live fit browser none', async () => {
    await fresh();
    const banners = () => page.evaluate(() => ({
      pve: [...document.querySelectorAll('.view-pve .subview')].map((s) => [s.dataset.cat,
        s.querySelectorAll(':scope > .veskar-stub-banner').length,
        !!s.firstElementChild && s.firstElementChild.classList.contains('veskar-stub-banner')]),
      pvp: [document.querySelectorAll('.view-pvp > .veskar-stub-banner').length,
        document.querySelector('.view-pvp').firstElementChild.classList.contains('veskar-stub-banner')],
      all: document.querySelectorAll('.veskar-stub-banner').length,
      styles: document.querySelectorAll('#veskar-stub-style').length,
    }));
    const want = {
      pve: [['community', 0, false], ['new', 1, true], ['abyss', 1, true], ['l4', 1, true], ['industry', 1, true],
        ['buildpath', 1, true], ['ratting', 1, true]],
      pvp: [1, true], all: 7, styles: 1,
    };
    assert.deepEqual(await banners(), want);
    const banner = await page.evaluate(() => {
      const b = document.querySelector('.view-pvp > .veskar-stub-banner');
      return { text: b.textContent, bold: b.querySelector('b').textContent,
        dot: b.querySelector('.veskar-stub-dot').getAttribute('aria-hidden'), first: b.firstElementChild.className };
    });
    assert.deepEqual(banner, { text: 'PVP is a preview — the numbers shown are static sample data, not your live results yet.',
      bold: 'PVP', dot: 'true', first: 'veskar-stub-dot' });
    await page.addScriptTag({ url: '/static/js/stubs.js' });
    await page.addScriptTag({ url: '/static/js/stubs.js' });
    assert.deepEqual(await banners(), want);
    await page.click('.mode-pill[data-mode=pve]');
    await screenshot(page, 'chrome-pve-preview');
    assert.deepEqual(page.errors, []);
  });
});

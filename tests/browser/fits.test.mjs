// The community fits browser as a player uses it: the filters make the search, the
// results list, a fit opens with its drawing, racks, resources and checks, and outside
// links leave in a new window. Searches go through the real router to the hosted data
// origin (the desktop page's default), played by the launcher's fake; a fit's detail also
// comes from the service's own builder over the real static data.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchApp } from './launcher.mjs';
import { screenshot, startBrowser, until } from './harness.mjs';

const RIFTER = '[Rifter, Brawler]\n' +
  'Damage Control II\nGyrostabilizer II\n200mm Steel Plates II\nSmall Armor Repairer II\n\n' +
  '1MN Afterburner II\nWarp Scrambler II\n[Empty Med slot]\n\n' +
  '200mm AutoCannon II\n200mm AutoCannon II\n200mm AutoCannon II\n\n' +
  'Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I\n';
// The same fit with a fourth high-slot module on a hull of three high slots.
const RIFTER_FOURTH_HIGH = RIFTER.replace('Gyrostabilizer II', '[Empty Low slot]')
  .replace('200mm AutoCannon II\n\n', '200mm AutoCannon II\nRocket Launcher II\n\n');

const GILA_TEXT = 'Cheap and tanky for T3 darks.\nSource: https://workbench.test/fits/1\n\n\n\n' +
  'See https://video.test/watch?v=1 for a run.\n[Gila, Cheap dark T3]\n' +
  'Drone Damage Amplifier II\n\nMultispectrum Shield Hardener II\nWarp Scrambler II\n\n' +
  'Rapid Light Missile Launcher II\n\nMedium Core Defense Field Extender II\n';

const HITS = [
  { ship_name: 'Gila', fit_name: 'Cheap dark T3', source: 'workbench', source_url: 'https://workbench.test/fits/1',
    tags: ['abyss', 'dark', 't3', 'shield', 'drones', 'cheap', 'ignored-7', 'ignored-8'], views: 1234,
    tested: true, video: true, alpha: true, eft: GILA_TEXT, score: 9, relevance: 1 },
  { ship_name: 'Vexor', fit_name: 'single_fit', source: 'pellorin', source_url: '', tags: null, views: 0,
    tested: false, video: false, alpha: false, eft: '[Vexor, single_fit]\nDrone Damage Amplifier II\n' },
  { ship_name: 'Rifter', fit_name: ' Brawler ', source: 'abysstracker', source_url: 'https://tracker.test/r',
    tags: ['pvp'], views: 7, tested: false, video: true, alpha: false, eft: '' },
];

const cell = (name, tier = '') => ({ name, tier, empty: false });
const free = { name: '', tier: '', empty: true };
// As the hosted origin answers: no slot counts of the hull.
const GILA_DETAIL = {
  ship_name: 'Gila', ship_type_id: 17715, ship_class: 'Cruiser',
  slots: {
    high: [cell('Rapid Light Missile Launcher II', 'T2'), free, free, free, free],
    mid: [cell('Multispectrum Shield Hardener II', 'T2'), cell('Warp Scrambler II', 'T2'), free, free, free, free],
    low: [cell('Drone Damage Amplifier II', 'T2'), free, free],
    rig: null,
  },
  resources: { cpu_used: 400.6, cpu_cap: 400, pg_used: 620.25, pg_cap: 1100, calib_used: 50, calib_cap: 400 },
  cost_text: 'ignored', eft: '[Gila, Cheap dark T3]\nDrone Damage Amplifier II', notes: ['ignored'],
};

const searchReply = (hits, extra = {}) => ({ body: { total: hits.length, relaxed: false, dropped: null, hits, ...extra } });

// Every fit request the page makes, recorded as it is made (before the network).
function recordFitFetches() {
  window.fitFetches = [];
  const fetch = window.fetch;
  window.fetch = (url, init = {}) => {
    if (String(url).startsWith('/api/fits/')) {
      window.fitFetches.push({ url: String(url), headers: init.headers || {}, body: init.body });
    }
    return fetch(url, init);
  };
}

// Screenshots wait for the racks' fade-in to end.
const settled = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)));

describe('community fits', () => {
  let app, browser, page;
  // The page clock belongs to the browser context, which every test's page shares: it is
  // installed once, stopped by a test that needs it and set going again afterwards.
  let clockInstalled = false;
  let clockStopped = false;
  const fits = () => app.backend.fits;
  before(async () => {
    app = await launchApp({ desktop: true });
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.close();
  });
  beforeEach(async () => {
    if (clockStopped) await page.clock.resume();
    clockStopped = false;
    if (page) await page.close();
    page = await browser.newPage();
    await page.addInitScript(recordFitFetches);
    fits().requests.length = 0;
    fits().search = () => searchReply(HITS);
    fits().detail = () => ({ body: GILA_DETAIL });
  });

  async function open({ clock = false } = {}) {
    if (clock && !clockInstalled) {
      await page.clock.install();
      clockInstalled = true;
    }
    await page.goto(app.url + '/');
    // Time stands still from here on, but for runFor.
    if (clock) {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      clockStopped = true;
    }
    await page.click('.mode-pill.pve');
    await page.waitForSelector('.subview[data-cat="community"].active #cfQuery', { state: 'visible' });
  }

  const overview = () => page.evaluate(() => {
    const root = document.getElementById('cfOverview');
    const q = (s) => root.querySelector(s);
    return {
      line: q('.ship-line').textContent,
      img: q('img.ship-svg').getAttribute('src'), alt: q('img.ship-svg').alt,
      meta: q('.ship-port .meta').innerHTML,
      telemetry: [...root.querySelectorAll('.telemetry b')].map((b) => b.textContent),
      rows: [...root.querySelectorAll('.slot-row')].map((r) => [r.dataset.tier, r.querySelector('.label').textContent,
        [...r.querySelectorAll('.mod')].map((m) => m.hasAttribute('data-empty') ? '-' :
          [m.dataset.tier, m.querySelector('use').getAttribute('href'), m.querySelector('.tier')?.textContent ?? '',
            m.querySelector('.tip').textContent].join('|'))]),
      bar: [...root.querySelectorAll('.resource-bar .v')].map((v) => v.innerHTML),
      gauges: [...root.querySelectorAll('.gauge')].map((g) => [g.dataset.g, g.className,
        g.querySelector('.lbl .v').innerHTML, g.querySelector('.fill').style.width]),
      checks: [...root.querySelectorAll('.check-list .row')].map((r) => [r.className, r.textContent]),
      desc: q('.desc-body').innerHTML,
      eft: q('.eft-body').textContent,
    };
  });

  test('the PVE pill opens Community Fits, first in the menu, whatever was chosen before', async () => {
    await open();
    const state = () => page.evaluate(() => ({
      first: document.querySelector('#sbMenu .sb-menu-item')?.dataset.id,
      entries: document.querySelectorAll('#sbMenu [data-id="community"]').length,
      label: document.querySelector('#sbMenu [data-id="community"]')?.textContent,
      icon: document.querySelector('#sbMenu [data-id="community"] use')?.getAttribute('href'),
      active: [...document.querySelectorAll('.view[data-view="pve"] .subview.active')].map((s) => s.dataset.cat),
      menuActive: [...document.querySelectorAll('#sbMenu .sb-menu-item.active')].map((e) => e.dataset.id),
      title: document.getElementById('convoTitle').textContent,
      meta: document.getElementById('convoMeta').textContent,
    }));
    const shown = { first: 'community', entries: 1, label: 'Community Fits', icon: '#ic-ship',
      active: ['community'], menuActive: ['community'], title: 'Community Fits',
      meta: 'veskar://fits/search · no-LLM · instant' };
    assert.deepEqual(await state(), shown);
    // Another category, then away to the chat and back: PVE opens on the fits again.
    await page.click('#sbMenu .sb-menu-item:nth-child(2)');
    assert.notDeepEqual((await state()).active, ['community']);
    await page.click('.mode-pill.chat');
    assert.equal((await state()).entries, 0);
    await page.click('.mode-pill.pve');
    assert.deepEqual(await state(), shown);
    await page.click('#sbMenu .sb-menu-item:nth-child(2)');
    await page.click('#sbMenu [data-id="community"]');
    assert.deepEqual(await state(), shown);
    await screenshot(page, 'fits-empty');
    assert.deepEqual(page.errors, []);
  });

  test('the filters make the query the data origin sees', async () => {
    // Each row starts from a fresh page: [what to do, the query relayed, or null for none].
    const rows = [
      [[['opt', 'All']], null],
      [[['opt', 'Abyssal']], 'tag=abyss'],
      [[['opt', 'L4 Missions']], 'tag=l4'],
      [[['opt', 'Ratting']], 'tag=ratting'],
      [[['opt', 'PvP']], 'activity=pvp'],
      [[['opt', 'PvP'], ['clone', 'alpha'], ['clone', 'omega']], 'activity=pvp'],
      [[['clone', 'alpha']], 'clone=alpha'],
      [[['clone', 'omega']], 'clone=omega'],
      [[['fill', '#cfShip', ' Gila '], ['fill', '#cfQuery', 'cheap tank']], 'ship=Gila&q=cheap+tank'],
      [[['source', 'pellorin']], 'source=pellorin'],
      [[['opt', 'Abyssal'], ['source', 'vintrasol'], ['clone', 'alpha'], ['fill', '#cfShip', 'Gila'],
        ['fill', '#cfQuery', 'dark & T3']], 'tag=abyss&source=vintrasol&clone=alpha&ship=Gila&q=dark+%26+T3'],
    ];
    await page.context().addCookies([{ name: 'veskar_session', value: 'secret', url: app.url }]);
    for (const [actions, want] of rows) {
      await open({ clock: true });
      for (const [kind, a, b] of actions) {
        if (kind === 'opt') await page.click(`.cf-activity .opt:text-is("${a}")`);
        if (kind === 'clone') await page.click(`.cf-clone [data-clone="${a}"]`);
        if (kind === 'fill') await page.fill(a, b);
        if (kind === 'source') await page.selectOption('#cfSource', a);
      }
      await page.clock.runFor(300);
      const sent = await page.evaluate(() => window.fitFetches);
      const label = JSON.stringify(actions);
      if (want === null) {
        assert.deepEqual(sent, [], label);
        assert.equal(await page.textContent('#cfResults'), 'Pick an activity or type to search community fits…');
        continue;
      }
      const last = sent[sent.length - 1];
      assert.equal(last.url, '/api/fits/search?' + want, label);
      assert.deepEqual(last.headers, { 'Accept': 'application/json', 'X-Data-Mode': 'cloud' }, label);
      const relayed = await until(() => fits().requests.find((r) => r.query === want), want);
      assert.equal(relayed.method, 'GET');
      assert.equal(relayed.headers.cookie, undefined, 'the page cookie reached the data origin');
      assert.equal(relayed.headers['x-data-mode'], undefined);
      await page.waitForSelector('#cfResults .fit-result');
    }
    assert.deepEqual(page.errors, []);
  });

  test('typing waits for a pause; the source, an activity and a clone search at once', async () => {
    await open({ clock: true });
    const count = () => page.evaluate(() => window.fitFetches.length);
    await page.type('#cfQuery', 'cheapx');
    await page.clock.runFor(249);
    assert.equal(await count(), 0);
    await page.clock.runFor(1);
    assert.equal(await count(), 1);
    assert.equal((await page.evaluate(() => window.fitFetches[0].url)), '/api/fits/search?q=cheapx');
    await page.type('#cfShip', 'Gi');
    await page.clock.runFor(200);
    await page.type('#cfShip', 'la');
    await page.clock.runFor(249);
    assert.equal(await count(), 1);
    await page.clock.runFor(1);
    assert.equal(await count(), 2);
    await page.selectOption('#cfSource', 'workbench');
    assert.equal(await count(), 3);
    // The choice's own toggling comes first, so the request carries the new choice.
    await page.click('.cf-activity .opt:text-is("Abyssal")');
    await page.click('.cf-clone [data-clone="omega"]');
    const urls = await page.evaluate(() => window.fitFetches.map((f) => f.url));
    assert.deepEqual(urls.slice(2), [
      '/api/fits/search?source=workbench&ship=Gila&q=cheapx',
      '/api/fits/search?tag=abyss&source=workbench&ship=Gila&q=cheapx',
      '/api/fits/search?tag=abyss&source=workbench&clone=omega&ship=Gila&q=cheapx',
    ]);
    // A page that is not the desktop's asks the service's own search.
    await page.evaluate(() => { window.veskarIsDesktop = false; });
    await page.click('.cf-clone [data-clone="omega"]');
    assert.equal(await page.evaluate(() => window.fitFetches.pop().headers['X-Data-Mode']), 'local');
    await page.evaluate(() => { localStorage.setItem('veskar_data_mode', 'cloud'); });
    await page.click('.cf-clone [data-clone="omega"]');
    assert.equal(await page.evaluate(() => window.fitFetches.pop().headers['X-Data-Mode']), 'cloud');
  });

  test('results list their fits; relaxed, empty and failed searches say so', async () => {
    await open();
    await page.fill('#cfQuery', 'gila');
    await page.waitForSelector('#cfResults .fit-result');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#cfResults .fit-result')].map((r) => ({
      idx: r.dataset.idx,
      ship: r.querySelector('.fr-ship').textContent,
      name: r.querySelector('.fr-name').textContent,
      sepHidden: r.querySelector('.fr-sep').hidden,
      metaSepHidden: r.querySelector('.fr-meta .fr-sep').hidden,
      badges: [...r.querySelectorAll('.fr-badge')].map((b) => b.className + ':' + b.textContent),
      tags: r.querySelectorAll('.fr-tag').length,
      views: r.querySelector('.fr-views').textContent,
      src: r.querySelector('.fr-src').getAttribute('href'),
    })));
    assert.deepEqual(rows, [
      { idx: '0', ship: 'Gila', name: 'Cheap dark T3', sepHidden: false, metaSepHidden: false,
        badges: ['fr-badge tested:tested', 'fr-badge video:video', 'fr-badge alpha:alpha'], tags: 6,
        views: '1,234 views', src: 'https://workbench.test/fits/1' },
      { idx: '1', ship: 'Vexor', name: '', sepHidden: true, metaSepHidden: true, badges: [], tags: 0, views: '',
        src: null },
      { idx: '2', ship: 'Rifter', name: 'Brawler', sepHidden: false, metaSepHidden: false, badges: ['fr-badge video:video'], tags: 1,
        views: '7 views', src: 'https://tracker.test/r' },
    ]);
    assert.equal(await page.textContent('#cfCount'), '3 fits');
    await page.setViewportSize({ width: 1400, height: 900 });
    await screenshot(page, 'fits-results-1400');

    const cases = [
      [searchReply([HITS[0]]), ['Gila'], '1 fit'],
      [{ body: { total: 0, relaxed: true, dropped: ['ship', 'clone'], hits: [] } },
        ['No exact match — closest fits (relaxed: ship, clone).', 'No community fits match — try relaxing the filters.'], '0 fits'],
      // A relaxed result names what it dropped; without a list of names there is no note.
      [{ body: { relaxed: true, dropped: null, hits: [HITS[2]] } }, ['Rifter'], '0 fits'],
      [{ body: { relaxed: true, dropped: [], hits: [HITS[2]] } }, ['Rifter'], '0 fits'],
      [{ status: 500, body: 'boom' }, ['Search is unavailable right now. Try again shortly.'], '0 fits'],
      [{ body: 'not json' }, ['Search is unavailable right now. Try again shortly.'], '0 fits'],
    ];
    for (const [i, [reply, want, count]] of cases.entries()) {
      fits().search = () => reply;
      const before = fits().requests.length;
      await page.fill('#cfQuery', 'case ' + i);
      await until(() => fits().requests.length > before, 'search ' + i);
      await page.waitForFunction(() => !document.getElementById('cfResults').classList.contains('loading'));
      const got = await page.evaluate(() => [...document.getElementById('cfResults').children].map((c) =>
        c.classList.contains('fit-result') ? c.querySelector('.fr-ship').textContent : c.textContent));
      assert.deepEqual(got, want, 'case ' + i);
      if (!want[0].startsWith('Search is')) assert.equal(await page.textContent('#cfCount'), count, 'case ' + i);
    }
    // A failed search keeps no hits: the list holds nothing to open.
    assert.equal(await page.locator('#cfResults .fit-result').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  test('a fit opens with its drawing, racks, resources, checks and text', async () => {
    await open();
    await page.fill('#cfQuery', 'gila');
    await page.click('#cfResults .fit-result[data-idx="0"]');
    // Wait for the detail: its checks and its text.
    await page.waitForFunction(() => document.querySelector('#cfOverview .check-list .row') &&
      document.querySelector('#cfOverview .eft-body')?.textContent.includes('[Gila'));
    const detailReq = fits().requests.find((r) => r.path === '/api/fits/detail');
    assert.equal(detailReq.body, JSON.stringify({ eft: GILA_TEXT }));
    assert.equal(detailReq.headers['content-type'], 'application/json');
    const active = await page.evaluate(() => [...document.querySelectorAll('#cfResults .fit-result')]
      .map((r) => r.classList.contains('active')));
    assert.deepEqual(active, [true, false, false]);
    const got = await overview();
    assert.equal(got.line, '[Gila · Cheap dark T3]');
    assert.equal(got.img, '/static/img/ships/17715.svg');
    assert.equal(got.alt, 'Gila');
    assert.equal(got.meta, 'CLASS · <b>CRUISER</b> · HULL · <b>GILA</b>');
    assert.deepEqual(got.telemetry, ['—', '—', '—']);
    assert.deepEqual(got.rows, [
      ['high', 'HIGH · 5', ['high|#mi-rocket|T2|Rapid Light Missile Launcher II', '-', '-', '-', '-']],
      ['mid', 'MID · 6', ['mid|#mi-shield|T2|Multispectrum Shield Hardener II', 'mid|#mi-scram|T2|Warp Scrambler II',
        '-', '-', '-', '-']],
      ['low', 'LOW · 3', ['low|#mi-bcs|T2|Drone Damage Amplifier II', '-', '-']],
      ['rig', 'RIG', []],
    ]);
    assert.deepEqual(got.bar, ['<b>401</b>/400.0 tf', '<b>620</b>/1100.0 MW', '<b>50</b>/400.0', '<b>—</b>']);
    const pgWidth = parseFloat(got.gauges[1][3]);
    assert.ok(Math.abs(pgWidth - 620.25 / 1100 * 100) < 0.01, got.gauges[1][3]);
    got.gauges[1][3] = 'checked';
    assert.deepEqual(got.gauges, [
      ['cpu', 'gauge warn', '<b>401</b> / 400.0 tf', '100%'],
      ['pg', 'gauge', '<b>620</b> / 1100.0 MW', 'checked'],
      ['cap', 'gauge na', '— sim pending', ''],
    ]);
    // The hosted origin sends no slot counts: each rack is checked against its cells.
    assert.deepEqual(got.checks, [
      ['row', 'High slots (1/5)✓pass'], ['row', 'Mid slots (2/6)✓pass'], ['row', 'Low slots (1/3)✓pass'],
      ['row', 'Rig slots (0/0)✓pass'], ['row fail', 'CPU load (401/400.0 tf)✕over'],
      ['row', 'Powergrid (620/1100.0 MW)✓pass'], ['row', 'Calibration (50/400.0)✓pass'],
    ]);
    assert.equal(got.desc, '<div class="desc-source">Source · <b>EVE Workbench</b> · ' +
      '<a href="https://workbench.test/fits/1" target="_blank" rel="noopener noreferrer">https://workbench.test/fits/1</a></div>' +
      'Cheap and tanky for T3 darks.\n\nSee <a href="https://video.test/watch?v=1" target="_blank" rel="noopener noreferrer">' +
      'https://video.test/watch?v=1</a> for a run.');
    assert.equal(got.eft, GILA_TEXT.slice(GILA_TEXT.indexOf('[Gila')).trim());

    // The side toggle shows the checks.
    await page.click('#cfOverview [data-foside="dogma"]');
    const side = await page.evaluate(() => {
      const root = document.getElementById('cfOverview');
      return [root.dataset.side, [...root.querySelectorAll('.fit-toggle button.active, .fo-pane.active')]
        .map((e) => e.dataset.foside)];
    });
    assert.deepEqual(side, ['dogma', ['dogma', 'dogma']]);
    await page.waitForFunction(() => document.querySelector('#cfOverview img.ship-svg').complete);
    for (const [w, h] of [[1400, 900], [1024, 640]]) {
      await page.setViewportSize({ width: w, height: h });
      await settled(page);
      await screenshot(page, `fits-overview-dogma-${w}`);
    }
    await page.click('#cfOverview [data-foside="eft"]');
    for (const [w, h] of [[1400, 900], [1024, 640]]) {
      await page.setViewportSize({ width: w, height: h });
      await settled(page);
      await screenshot(page, `fits-overview-${w}`);
    }

    // A failed detail shows the new ship line with the error, and nothing of the Gila
    // before it: no drawing, racks, description or EFT text to copy under Vexor's name,
    // and no checks, which would pass a fit nobody checked.
    const gone = (got) => ({ line: got.line, img: got.img, rows: got.rows.map((r) => r[2].length),
      checks: got.checks, desc: got.desc, eft: got.eft });
    // Any value that is not a JSON object is no record, an array of records included.
    const failed = [['a 500', { status: 500, body: 'down' }], ['not a record', { body: '"x"' }],
      ['an empty array', { body: [] }], ['an array holding a detail', { body: [GILA_DETAIL] }]];
    for (const [label, reply] of failed) {
      await page.click('#cfResults .fit-result[data-idx="0"]');
      await page.waitForFunction(() => document.querySelector('#cfOverview .eft-body').textContent.includes('[Gila'));
      fits().detail = () => reply;
      await page.click('#cfResults .fit-result[data-idx="1"]');
      await page.waitForSelector('#cfOverview .fo-error');
      const got = await overview();
      assert.deepEqual(gone(got), { line: '[Vexor]', img: null, rows: [0, 0, 0, 0], checks: [], desc: '', eft: '' },
        label);
      assert.equal(await page.textContent('#cfOverview .fo-error'),
        'The details of this fit could not be loaded. Try again shortly.', label);
      fits().detail = () => ({ body: GILA_DETAIL });
    }
    // A record is drawn, an empty one too: its missing numbers count as 0.
    fits().detail = () => ({ body: {} });
    await page.click('#cfResults .fit-result[data-idx="1"]');
    await page.waitForFunction(() => document.querySelectorAll('#cfOverview .check-list .row').length === 7);
    assert.equal(await page.locator('#cfOverview .fo-error').count(), 0);
    assert.deepEqual((await overview()).checks.map((c) => c[1]), ['High slots (0/0)✓pass', 'Mid slots (0/0)✓pass',
      'Low slots (0/0)✓pass', 'Rig slots (0/0)✓pass', 'CPU load (0/0.0 tf)✓pass', 'Powergrid (0/0.0 MW)✓pass',
      'Calibration (0/0.0)✓pass']);
    fits().detail = () => ({ body: GILA_DETAIL });
    // A fit that loads takes the error line away. The loading line already hides the error,
    // so wait for the detail itself: its request must be counted before the next step.
    await page.click('#cfResults .fit-result[data-idx="0"]');
    await page.waitForFunction(() => !document.querySelector('#cfOverview .fo-error') &&
      document.querySelector('#cfOverview .eft-body')?.textContent.includes('[Gila'));

    // A row without fit text shows its ship line alone, and no request is made.
    const before = fits().requests.length;
    await page.click('#cfResults .fit-result[data-idx="2"]');
    assert.equal(await page.textContent('#cfOverview .ship-line'), '[Rifter · Brawler]');
    assert.equal(fits().requests.length, before);
    const bare = await overview();
    assert.deepEqual([bare.img, bare.rows.map((r) => r[2].length), bare.checks, bare.eft],
      [null, [0, 0, 0, 0], [], '']);
    assert.deepEqual(page.errors, []);
  });

  test('a fit whose detail is slow shows nothing of the fit opened before it', async () => {
    await open();
    await page.fill('#cfQuery', 'gila');
    await page.waitForSelector('#cfResults .fit-result[data-idx="1"]');
    // The Gila answers at once; the Vexor's detail is held until released (or failed).
    let release = null;
    const vexor = { ...GILA_DETAIL, ship_name: 'Vexor', ship_type_id: 626, ship_class: 'Cruiser',
      slots: { high: [cell('Drone Link Augmentor I')], mid: [], low: [cell('Drone Damage Amplifier II', 'T2')], rig: [] },
      eft: '[Vexor, single_fit]\nDrone Damage Amplifier II' };
    fits().detail = (r) => (JSON.parse(r.body).eft.startsWith('[Vexor')
      ? new Promise((resolve) => { release = resolve; }) : { body: GILA_DETAIL });
    for (const outcome of ['answers', 'fails']) {
      await page.click('#cfResults .fit-result[data-idx="0"]');
      await page.waitForFunction(() => document.querySelector('#cfOverview .eft-body').textContent.includes('[Gila'));
      release = null;
      await page.click('#cfResults .fit-result[data-idx="1"]');
      await until(() => release, 'the Vexor detail asked for');
      const loading = await overview();
      assert.deepEqual({ line: loading.line, img: loading.img, rows: loading.rows.map((r) => r[2].length),
        checks: loading.checks, desc: loading.desc, eft: loading.eft },
      { line: '[Vexor]', img: null, rows: [0, 0, 0, 0], checks: [], desc: '', eft: '' }, outcome);
      assert.equal(await page.textContent('#cfOverview .fo-loading'), 'Loading this fit…', outcome);
      if (outcome === 'answers') {
        release({ body: vexor });
        await page.waitForFunction(() => document.querySelector('#cfOverview .eft-body').textContent.includes('[Vexor'));
        const got = await overview();
        assert.deepEqual(got.rows.map((r) => r[2].length), [1, 0, 1, 0]);
        assert.deepEqual(got.checks.slice(0, 4), [['row', 'High slots (1/1)✓pass'], ['row', 'Mid slots (0/0)✓pass'],
          ['row', 'Low slots (1/1)✓pass'], ['row', 'Rig slots (0/0)✓pass']]);
      } else {
        release({ status: 502, body: 'fit detail failed' });
        await page.waitForSelector('#cfOverview .fo-error');
        assert.deepEqual((await overview()).checks, []);
      }
      assert.equal(await page.locator('#cfOverview .fo-loading').count(), 0, outcome);
    }
    assert.deepEqual(page.errors, []);
  });

  test('at 1024 by 640 an opened fit comes into view below the results', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    await open();
    await page.fill('#cfQuery', 'gila');
    await page.waitForSelector('#cfResults .fit-result');
    const inView = () => page.evaluate(() => {
      const r = document.getElementById('cfOverview').getBoundingClientRect();
      return r.top < window.innerHeight && r.bottom > 0 && r.top >= -1;
    });
    assert.equal(await inView(), false, 'the overview was in view before the click');
    await page.click('#cfResults .fit-result[data-idx="0"]');
    await until(inView, 'the overview in view');
    await screenshot(page, 'fits-opened-1024');
  });

  test('names, labels and notes from the corpus cannot break the page', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    await open();
    const long = 'X'.repeat(300);
    fits().search = () => searchReply([{ ...HITS[0], ship_name: long, fit_name: 'Y'.repeat(300),
      source: 'constructor', tags: ['Z'.repeat(200)] }], { relaxed: true, dropped: 'ship' });
    await page.fill('#cfQuery', 'long');
    await page.waitForSelector('#cfResults .fit-result');
    // A note with nothing to name is not shown.
    assert.equal(await page.locator('#cfResults .fit-list-note').count(), 0);
    // Long unbroken names wrap inside their card.
    const box = await page.evaluate(() => {
      const list = document.getElementById('cfResults').getBoundingClientRect();
      const widths = [...document.querySelectorAll('#cfResults .fr-ship, #cfResults .fr-name, #cfResults .fr-tag')]
        .map((e) => e.getBoundingClientRect().right);
      return { right: list.right, widest: Math.max(...widths),
        scroll: document.getElementById('cfResults').scrollWidth - document.getElementById('cfResults').clientWidth };
    });
    assert.ok(box.widest <= box.right + 1, JSON.stringify(box));
    assert.equal(box.scroll, 0);
    await page.click('#cfResults .fit-result[data-idx="0"]');
    await page.waitForFunction(() => document.querySelector('#cfOverview .desc-source'));
    const head = await page.evaluate(() => document.querySelector('#cfOverview .desc-source b').textContent);
    assert.equal(head, 'constructor', 'a key every object inherits is no label');
    const line = await page.evaluate(() => {
      const l = document.querySelector('#cfOverview .ship-line');
      return l.scrollWidth <= l.clientWidth + 1;
    });
    assert.equal(line, true, 'the ship line overflows');
    await screenshot(page, 'fits-long-names-1024');
    assert.deepEqual(page.errors, []);
  });

  test('a hull the page has no drawing of falls back to the image service, once', async () => {
    await open();
    const fallback = 'https://images.evetech.net/types/99999991/render?size=512';
    await page.evaluate(() => window.veskarFitOverview.render(document.getElementById('cfOverview'),
      { ship_name: 'Nohull', ship_type_id: 99999991 }, {}));
    await until(() => browser.blocked.includes(fallback), 'the fallback request');
    await page.waitForFunction((u) => document.querySelector('#cfOverview img.ship-svg').src === u, fallback);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(browser.blocked.filter((u) => u === fallback).length, 1);
    // A type id that is not a whole positive number draws nothing.
    for (const id of ['17715', -5, 0, 1.5, 2 ** 60, null]) {
      const src = await page.evaluate((i) => {
        const root = document.getElementById('cfOverview');
        window.veskarFitOverview.render(root, { ship_name: 'x', ship_type_id: i }, {});
        return root.querySelector('img.ship-svg').getAttribute('src');
      }, id);
      assert.equal(src, null, String(id));
    }
  });

  test('the overview renderer: icons, limits, rack counts and the text split', async () => {
    await open();
    const render = (detail, hit) => page.evaluate(([d, h]) => {
      const root = document.getElementById('cfOverview');
      window.veskarFitOverview.render(root, d, h);
      return {
        icons: [...root.querySelectorAll('.slot-row .mod:not([data-empty]) use')].map((u) => u.getAttribute('href')),
        checks: [...root.querySelectorAll('.check-list .row')].map((r) => r.textContent),
        cpu: root.querySelector('.gauge[data-g="cpu"]').className,
        desc: root.querySelector('.desc-body').textContent,
        links: [...root.querySelectorAll('.desc-body a')].map((a) => [a.getAttribute('href'), a.target, a.rel]),
        eft: root.querySelector('.eft-body').textContent,
      };
    }, [detail, hit || {}]);

    const icons = [
      ['Warp Scrambler II', 'mid', '#mi-scram'], ['Stasis Webifier II', 'mid', '#mi-web'],
      ['10MN Afterburner II', 'mid', '#mi-mwd'], ['50MN Microwarpdrive II', 'mid', '#mi-mwd'],
      ['Shield Power Relay II', 'low', '#mi-shield'], ['Capacitor Power Relay II', 'low', '#mi-pdu'],
      ['Heavy Pulse Laser II', 'high', '#mi-laser'], ['Rapid Heavy Missile Launcher II', 'high', '#mi-rocket'],
      ['Magnetic Field Stabilizer II', 'low', '#mi-bcs'], ['Power Diagnostic System II', 'low', '#mi-pdu'],
      ['Medium Core Defense Field Extender I', 'rig', '#mi-rig-shield'], ['Medium Trimark Armor Pump I', 'rig', '#mi-rig-shield'],
      ['Small Tractor Beam I', 'high', '#mi-laser'], ['Salvager I', 'high', '#mi-rocket'],
      ['Damage Control II', 'low', '#mi-bcs'], ['Cargo Scanner I', 'mid', '#mi-shield'],
    ];
    const slots = { high: [], mid: [], low: [], rig: [] };
    icons.forEach(([name, tier]) => slots[tier].push(cell(name)));
    const got = await render({ slots });
    const order = ['high', 'mid', 'low', 'rig'].flatMap((t) => icons.filter((i) => i[1] === t).map((i) => i[2]));
    assert.deepEqual(got.icons, order);

    // Over by at most half a unit is rounding; a rack whose cells are all filled passes.
    const full = { high: [cell('a'), cell('b'), cell('c')], mid: null, low: [], rig: [free] };
    const limits = [
      [{ cpu_used: 400.4, cpu_cap: 400 }, 'gauge', 'CPU load (400/400.0 tf)✓pass'],
      [{ cpu_used: 400.6, cpu_cap: 400 }, 'gauge warn', 'CPU load (401/400.0 tf)✕over'],
      [{ cpu_used: 5, cpu_cap: 0 }, 'gauge warn', 'CPU load (5/0.0 tf)✕over'],
      [{}, 'gauge', 'CPU load (0/0.0 tf)✓pass'],
    ];
    for (const [resources, cpu, check] of limits) {
      const r = await render({ slots: full, resources });
      assert.equal(r.cpu, cpu, JSON.stringify(resources));
      assert.equal(r.checks[4], check);
      assert.deepEqual(r.checks.slice(0, 4), ['High slots (3/3)✓pass', 'Mid slots (0/0)✓pass',
        'Low slots (0/0)✓pass', 'Rig slots (0/1)✓pass']);
    }
    // With the hull's slot counts, a rack is checked against them.
    const capped = await render({ slots: full, slot_caps: { high: 2, mid: 3, low: 0, rig: 1 } });
    assert.deepEqual(capped.checks.slice(0, 4), ['High slots (3/2)✕over', 'Mid slots (0/3)✓pass',
      'Low slots (0/0)✓pass', 'Rig slots (0/1)✓pass']);

    const split = [
      [{ eft: 'About it\nsource: https://gone.test/x\n[Gila, x]\nmod' }, { description: 'About it', eft: '[Gila, x]\nmod' }],
      [{ eft: '  [Gila]  \nmod\n[Empty High slot]' }, { description: '', eft: '[Gila]  \nmod\n[Empty High slot]' }],
      [{ eft: 'just modules\nDrone Damage Amplifier II\n' }, { description: '', eft: 'just modules\nDrone Damage Amplifier II' }],
      [{ eft: 'Intro\r\n\r\n\r\n\r\nmore\r\n[Vexor, y]\r\nm' }, { description: 'Intro\n\nmore', eft: '[Vexor, y]\nm' }],
    ];
    for (const [hit, want] of split) {
      const r = await render({ eft: 'unused' }, hit);
      assert.equal(r.desc, want.description || 'No description provided for this fit.', hit.eft);
      assert.equal(r.eft, want.eft, hit.eft);
    }
    // Without the hit's text the detail's own is split.
    const own = await render({ eft: 'Words https://a.test/p?q=1<b> end\n[Rifter, z]\nm' }, {});
    assert.equal(own.desc, 'Words https://a.test/p?q=1<b> end');
    assert.deepEqual(own.links, [['https://a.test/p?q=1', '_blank', 'noopener noreferrer']]);
    assert.equal(own.eft, '[Rifter, z]\nm');
    const labelled = await render({}, { source: 'mystery', source_url: 'https://m.test/', eft: '' });
    assert.equal(labelled.desc, 'Source · mystery · https://m.test/');
    assert.deepEqual(page.errors, []);
  });

  test('a rack with one module too many fails its check, against the hull or its cells', async () => {
    await open();
    await page.evaluate(() => localStorage.setItem('veskar_data_mode', 'local'));
    // The service's own builder over the real static data: a Rifter has three high slots.
    const load = (eft) => page.evaluate(async (text) => {
      const root = document.getElementById('cfOverview');
      await window.veskarFitOverview.load(root, { ship_name: 'Rifter', fit_name: 'Brawler', eft: text });
      return [...root.querySelectorAll('.check-list .row')].map((r) => [r.className, r.textContent]);
    }, eft);
    const legal = await load(RIFTER);
    assert.deepEqual(legal.slice(0, 4), [['row', 'High slots (3/3)✓pass'], ['row', 'Mid slots (2/3)✓pass'],
      ['row', 'Low slots (4/4)✓pass'], ['row', 'Rig slots (2/3)✓pass']]);
    assert.ok(legal.slice(4).every(([c]) => c === 'row'), JSON.stringify(legal));
    const broken = await load(RIFTER_FOURTH_HIGH);
    assert.deepEqual(broken[0], ['row fail', 'High slots (4/3)✕over']);
    assert.deepEqual(broken.slice(1, 4).map(([c]) => c), ['row', 'row', 'row']);
    const got = await overview();
    assert.equal(got.img, '/static/img/ships/587.svg');
    assert.equal(got.rows[0][1], 'HIGH · 4');
    assert.equal(fits().requests.length, 0, 'the local detail reached the data origin');
    await settled(page);
    await screenshot(page, 'fits-overview-local-broken');

    // The same record as the hosted origin sends it, without the slot counts: the rack is
    // checked against the cells it lists, as the origin's record gives no more.
    const local = await (await page.request.post(app.url + '/api/fits/detail', {
      headers: { 'X-Data-Mode': 'local', 'Content-Type': 'application/json' },
      data: JSON.stringify({ eft: RIFTER_FOURTH_HIGH }) })).json();
    assert.deepEqual(local.slot_caps, { high: 3, mid: 3, low: 4, rig: 3 });
    delete local.slot_caps;
    fits().detail = () => ({ body: local });
    await page.evaluate(() => localStorage.removeItem('veskar_data_mode'));
    const hosted = await load(RIFTER_FOURTH_HIGH);
    assert.deepEqual(hosted[0], ['row', 'High slots (4/4)✓pass']);
    assert.equal(fits().requests.length, 1);
  });

  test('a hostile fit stays text and its script addresses are never links', async () => {
    const hostile = {
      ship_name: '<img src=x onerror="window.__p=1">', fit_name: '"><script>window.__p=2</script>',
      source: '<b>src</b>', source_url: 'javascript:window.__p=3', tags: ['<b>t</b>'], views: 3,
      tested: true, eft: '"><img src=x onerror="window.__p=4">\n[Gila, "><svg onload=window.__p=5>]\nmod',
    };
    fits().search = () => searchReply([hostile]);
    fits().detail = () => ({ body: { ship_name: '<img src=x onerror="window.__p=6">', ship_type_id: '1 onerror=x',
      ship_class: '<b>c</b>', slots: { high: [cell('<img src=x onerror="window.__p=7">', '<i>T2</i>')] },
      resources: { cpu_used: '<b>', cpu_cap: 'x' }, eft: '' } });
    await open();
    await page.fill('#cfQuery', 'bad');
    await page.waitForSelector('#cfResults .fit-result');
    await page.click('#cfResults .fr-src');
    await page.click('#cfResults .fit-result');
    // Wait for the detail: its checks and its ship line.
    await page.waitForFunction(() => document.querySelector('#cfOverview .check-list .row') &&
      document.querySelector('#cfOverview .ship-line').textContent.includes('window.__p=6'));
    await page.click('#cfOverview .desc-source');
    await page.click('#cfOverview .ship-line');
    const got = await page.evaluate(() => ({
      p: typeof window.__p,
      injected: document.querySelectorAll('#cfResults img, #cfResults script, #cfResults b, ' +
        '#cfOverview .fo-visual img:not(.ship-svg), #cfOverview script, #cfOverview .desc-body img, ' +
        '#cfOverview .desc-body svg, #cfOverview .slots img, #cfOverview .slots i').length,
      jsLinks: [...document.querySelectorAll('a')].filter((a) => /^\s*javascript:/i.test(a.getAttribute('href') || '')).length,
      src: document.querySelector('#cfResults .fr-src').hasAttribute('href'),
      img: document.querySelector('#cfOverview img.ship-svg').getAttribute('src'),
      line: document.querySelector('#cfOverview .ship-line').textContent,
      desc: document.querySelector('#cfOverview .desc-body').textContent,
    }));
    assert.deepEqual(got, { p: 'undefined', injected: 0, jsLinks: 0, src: false, img: null,
      line: '[<img src=x onerror="window.__p=6"> · "><script>window.__p=2</script>]',
      desc: 'Source · <b>src</b> · javascript:window.__p=3"><img src=x onerror="window.__p=4">' });
    assert.deepEqual(page.errors, []);
  });

  test('outside links open in a new window without a handle on the page', async () => {
    await open();
    await page.fill('#cfQuery', 'gila');
    await page.click('#cfResults .fit-result[data-idx="0"]');
    await page.waitForSelector('#cfOverview .desc-body a');
    // A listener after the page's own sees each link as its click goes on; it holds the
    // relative link back itself, so the test page stays.
    await page.evaluate(() => {
      window.clicks = [];
      document.body.insertAdjacentHTML('beforeend', '<div style="position:fixed;top:0;left:0;z-index:99999">' +
        '<a id="relLink" href="/auth/login">rel</a> <a id="outLink" href="https://outside.test/x">out</a></div>');
      document.addEventListener('click', (e) => {
        const a = e.target.closest('a');
        if (!a) return;
        window.clicks.push([a.id || a.className || a.textContent, e.defaultPrevented, a.getAttribute('target'),
          a.getAttribute('rel')]);
        if (a.id === 'relLink') e.preventDefault();
      });
    });
    const details = fits().requests.length;
    const before = page.url();
    for (const sel of ['#outLink', '#cfOverview .desc-source a', '#cfResults .fit-result[data-idx="0"] .fr-src']) {
      const [popup] = await Promise.all([page.context().waitForEvent('page'), page.click(sel)]);
      assert.equal(await popup.evaluate(() => window.opener), null, sel);
      await popup.close();
    }
    await page.click('#relLink');
    assert.equal(page.url(), before);
    const away = ['_blank', 'noopener noreferrer'];
    assert.deepEqual(await page.evaluate(() => window.clicks), [['outLink', false, ...away],
      ['https://workbench.test/fits/1', false, ...away], ['fr-src', false, ...away], ['relLink', false, null, null]]);
    // The source link kept its click from the row: the row did not load its fit again.
    assert.equal(fits().requests.length, details);
  });

  test("the page's own search and detail answer when the data mode is local", async () => {
    await open();
    await page.evaluate(() => localStorage.setItem('veskar_data_mode', 'local'));
    await page.fill('#cfQuery', 'gila');
    await page.waitForSelector('#cfResults .fit-list-error');
    assert.equal(await page.textContent('#cfResults'), 'Search is unavailable right now. Try again shortly.');
    assert.equal(fits().requests.length, 0);
    const sent = await page.evaluate(() => window.fitFetches.map((f) => f.headers['X-Data-Mode']));
    assert.deepEqual(sent, ['local']);
  });
});

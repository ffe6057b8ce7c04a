// The page as an application window: the three modes and their categories, the sidebar
// menu, the header and composer texts, form choices and slider readouts, example questions
// copied into the composer, and the settings overlay. Runs while the page is parsed,
// before every other page script, over the markup above it. Exposes nothing.
(function () {
  'use strict';

  var MODES = {
    chat: {
      text: 'CHAT MODE',
      placeholder: 'Ask how something works — capacitor mechanics, sec-status formulas, lore.',
      // The search glyph is missing from stock desktop fonts: it is drawn from the icons.
      chip: '▸ CHAT', hint1: ['ic-search', 'Wiki / SDE'], hint2: '◆ Mechanics', primary: 'New chat',
      start: 'mechanics',
    },
    pve: {
      text: 'PVE MODE',
      placeholder: 'Describe the activity — "T4 Electrical Gila", "L4 Mach blitz", "Delve ratting"',
      chip: '▸ PVE', hint1: '◆ Generate fit', hint2: '⚒ Industry', primary: 'New build',
      start: 'abyss',
    },
    pvp: {
      text: 'PVP MODE',
      placeholder: '"10-man kiting roam out of Tama, avoid gate camps" — or paste a fleet doctrine.',
      chip: '▸ PVP', hint1: '⤴ zKill activity', hint2: '◆ Doctrine', primary: 'New roam',
      start: 'new',
    },
  };

  // Per mode, in menu order; `new` is the primary button's category and has no entry.
  var CATEGORIES = {
    chat: [
      ['new', null, null, 'New chat', 'veskar://session/new · ready · 22 tools'],
      ['mechanics', 'Mechanics', 'ic-cog', 'Browsing · Mechanics',
        'veskar://browse/mechanics · 312 indexed pages'],
      ['items', 'Items & Modules', 'ic-cube', 'Browsing · Items & Modules',
        'veskar://browse/items · 1,412 entries'],
      ['ships', 'Ships', 'ic-ship', 'Browsing · Ships', 'veskar://browse/ships · 422 hulls'],
      ['lore', 'Lore', 'ic-book', 'Browsing · Lore', 'veskar://browse/lore · 1,209 chronicles'],
      ['careers', 'Careers', 'ic-badge', 'Browsing · Careers',
        'veskar://browse/careers · 22 sheets'],
      ['universe', 'Universe', 'ic-globe', 'Browsing · Universe',
        'veskar://browse/universe · 7,945 systems'],
    ],
    pve: [
      ['new', null, null, 'New build', 'veskar://session/new · creator · ready'],
      ['abyss', 'Abyssal Deadspace', 'ic-vortex', 'T4 Electrical · Gila build',
        'veskar://build/abyss · creator · 6 tool calls'],
      ['l4', 'L4 Missions', 'ic-target', 'L4 Caldari · Mach blitz set',
        'veskar://build/l4 · creator · 4 tool calls'],
      ['industry', 'Industry / BOM', 'ic-cog', 'Revelation · ME10 BPO build',
        'veskar://build/industry · BOM scan'],
      ['buildpath', 'Ship Build Path', 'ic-route', 'Caracal → Tengu · 38-day plan',
        'veskar://build/path · ESI linked'],
      ['ratting', 'Ratting', 'ic-crosshair', 'Delve · Rattlesnake ratting plan',
        'veskar://build/ratting · sov sov-1.0'],
    ],
    pvp: [
      ['new', null, null, '10-man roam · Black Rise',
        'veskar://session/2a1f · routing · 4 tool calls'],
      ['solo', 'Solo', 'ic-crosshair', 'Solo · Garmur long-point kite',
        'veskar://doctrine/solo · faction frig'],
      ['smallgang', 'Small Gang', 'ic-users', 'Small Gang · Muninn fleet',
        'veskar://doctrine/sg · 14 pilots'],
      ['massive', 'Massive Scale', 'ic-shield', 'Massive · Maelstrom blob',
        'veskar://doctrine/m · 110 pilots'],
      ['roster', 'Fleet Roster', 'ic-route', 'Fleet roster · Black Rise ops',
        'veskar://fleet/roster · 14/47 online'],
    ],
  };

  var SVG = 'http://www.w3.org/2000/svg';

  var state = { mode: 'chat', category: { chat: 'mechanics', pve: 'abyss', pvp: 'new' } };

  function byId(id) { return document.getElementById(id); }

  function setText(id, text) {
    var el = byId(id);
    if (el) el.textContent = text;
  }

  function entry(mode, cat) {
    var list = CATEGORIES[mode] || [];
    for (var i = 0; i < list.length; i++) if (list[i][0] === cat) return list[i];
    return null;
  }

  function icon(name) {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'ic');
    var use = document.createElementNS(SVG, 'use');
    use.setAttribute('href', '#' + name);
    svg.appendChild(use);
    return svg;
  }

  // A chip's text, or [icon symbol, text] for a chip drawn with an icon.
  function setChip(id, value) {
    var el = byId(id);
    if (!el) return;
    if (!Array.isArray(value)) {
      el.textContent = value;
      return;
    }
    var label = document.createElement('span');
    label.className = 'chip-label';
    label.textContent = value[1];
    el.replaceChildren(icon(value[0]), label);
  }

  function menuItem(id, label, iconName, extraClass) {
    var item = document.createElement('div');
    item.className = 'sb-menu-item' + (extraClass ? ' ' + extraClass : '');
    if (id) item.dataset.id = id;
    item.appendChild(icon(iconName));
    var span = document.createElement('span');
    span.textContent = label;
    item.appendChild(span);
    return item;
  }

  function rebuildMenu(mode) {
    var menu = byId('sbMenu');
    if (!menu) return;
    var items = [];
    var first = true;
    CATEGORIES[mode].forEach(function (c) {
      if (!c[1]) return;
      var item = menuItem(c[0], c[1], c[2], first && mode !== 'pvp' ? 'active' : '');
      first = false;
      item.addEventListener('click', function () { chooseCategory(state.mode, c[0]); });
      items.push(item);
    });
    items.push(menuItem(null, 'More', 'ic-chevron-down', 'more'));
    menu.replaceChildren.apply(menu, items);
  }

  // The recents rows the markup delivered, if any; the store's rows replace them.
  var sampleRows = (function () {
    var list = byId('sbList');
    return list ? Array.prototype.slice.call(list.querySelectorAll('.sb-item')) : [];
  })();

  function filterSampleRows(mode) {
    var first = true;
    sampleRows.forEach(function (row) {
      if (!row.isConnected) return;
      var shown = row.dataset.modeTag === mode;
      row.hidden = !shown;
      row.classList.toggle('active', shown && first);
      if (shown) first = false;
    });
  }

  function view(mode) {
    return document.querySelector('.view[data-view="' + mode + '"]');
  }

  function chooseCategory(mode, cat) {
    state.category[mode] = cat;
    var v = view(mode);
    if (v) {
      v.querySelectorAll('.subview').forEach(function (s) {
        s.classList.toggle('active', s.dataset.cat === cat);
      });
      v.scrollTop = 0;
    }
    var menu = byId('sbMenu');
    if (menu) {
      menu.querySelectorAll('.sb-menu-item').forEach(function (item) {
        item.classList.toggle('active', cat !== 'new' && item.dataset.id === cat);
      });
    }
    var e = entry(mode, cat);
    if (e) {
      setText('convoTitle', e[3]);
      setText('convoMeta', e[4]);
    }
    var primary = byId('sbPrimary');
    if (primary) primary.classList.toggle('active-new', cat === 'new');
  }

  function switchMode(mode) {
    if (!MODES[mode]) return;
    var m = MODES[mode];
    state.mode = mode;
    document.querySelectorAll('.mode-pill').forEach(function (p) {
      p.classList.toggle('active', p.dataset.mode === mode);
    });
    var main = byId('mainArea');
    if (main) main.dataset.mode = mode;
    var sb = byId('sb');
    if (sb) sb.dataset.mode = mode;
    document.querySelectorAll('.view').forEach(function (v) {
      v.classList.toggle('active', v.dataset.view === mode);
    });
    setText('modeText', m.text);
    var input = byId('composerInput');
    if (input) input.placeholder = m.placeholder;
    setText('modeChip', m.chip);
    setChip('hint1', m.hint1);
    setChip('hint2', m.hint2);
    setText('sbPrimaryLabel', m.primary);
    rebuildMenu(mode);
    filterSampleRows(mode);
    chooseCategory(mode, state.category[mode] || m.start);
  }

  function fieldLabel(opts) {
    var field = opts.closest('.field');
    var label = field && field.querySelector('label');
    return label ? label.textContent : '';
  }

  function wireChoices() {
    document.querySelectorAll('.field .opts').forEach(function (opts) {
      var several = /avoid/i.test(fieldLabel(opts));
      opts.addEventListener('click', function (e) {
        var opt = e.target.closest('.opt');
        if (!opt || !opts.contains(opt)) return;
        if (several) {
          opt.classList.toggle('active');
          return;
        }
        opts.querySelectorAll('.opt').forEach(function (o) {
          o.classList.toggle('active', o === opt);
        });
      });
    });
    document.querySelectorAll('.slider-row input[type="range"]').forEach(function (range) {
      range.addEventListener('input', function () {
        var next = range.nextElementSibling;
        var b = next && next.querySelector('b');
        if (b) b.textContent = range.value;
      });
    });
  }

  function wireExamples() {
    document.addEventListener('click', function (e) {
      var card = e.target.closest('.q-card, .suggest');
      if (!card) return;
      var source = card.querySelector('.qtext, .stext');
      var input = byId('composerInput');
      if (!source || !input) return;
      var text = source.textContent.replace(/\s+/g, ' ').trim();
      input.value = text;
      input.focus();
      input.setSelectionRange(text.length, text.length);
    });
  }

  function overlayEl() { return byId('settingsOverlay'); }

  function setOverlay(open) {
    var o = overlayEl();
    if (o) o.hidden = !open;
  }

  function wireOverlay() {
    var toggle = document.querySelector('.sb-foot .sb-icon[title="Settings"]');
    if (toggle) {
      toggle.addEventListener('click', function () {
        var o = overlayEl();
        if (o) setOverlay(o.hidden);
      });
      toggle.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          toggle.click();
        }
      });
    }
    var close = byId('settingsClose');
    if (close) close.addEventListener('click', function () { setOverlay(false); });
    var o = overlayEl();
    if (o) {
      o.addEventListener('click', function (e) {
        if (!e.target.closest('.settings-panel')) setOverlay(false);
      });
    }
    document.addEventListener('keydown', function (e) {
      var ov = overlayEl();
      if (e.key === 'Escape' && ov && !ov.hidden) setOverlay(false);
    });
    var gate = byId('auth-gate-signin');
    if (gate) gate.addEventListener('click', function () { setOverlay(true); });
  }

  // A question asked from the PVE or PVP view is answered in the chat view, where its
  // bubbles can be seen. These listeners run before the chat script's, which is deferred.
  function wireSendFromOtherModes() {
    var toChat = function () {
      var input = byId('composerInput');
      if (state.mode !== 'chat' && input && input.value.trim()) switchMode('chat');
    };
    var input = byId('composerInput');
    if (input) {
      input.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) toChat();
      });
    }
    var send = document.querySelector('.composer .send');
    if (send) send.addEventListener('click', toChat);
    // So does a conversation opened from the recents list. Capturing runs this before the
    // row's own listener replays it.
    var list = byId('sbList');
    if (list) {
      list.addEventListener('click', function (e) {
        var row = e.target.closest('.sb-item');
        if (row && !e.target.closest('.sb-item-del') && state.mode !== 'chat') switchMode('chat');
      }, true);
    }
  }

  function start() {
    document.querySelectorAll('.mode-pill').forEach(function (pill) {
      pill.addEventListener('click', function () { switchMode(pill.dataset.mode); });
    });
    var primary = byId('sbPrimary');
    if (primary) primary.addEventListener('click', function () { chooseCategory(state.mode, 'new'); });
    wireChoices();
    wireExamples();
    wireOverlay();
    wireSendFromOtherModes();
    switchMode('chat');
  }

  if (document.readyState === 'loading' && !byId('settingsOverlay')) {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();

// The sidebar's utility icons (collapse, recents filter, back, forward) and the header's
// Share, Branch and More buttons over the conversation store, with short toasts for what
// they did. Exposes nothing.
(function () {
  'use strict';

  var COLLAPSED_KEY = 'veskar.sb_collapsed';
  var TOAST_MS = 2200;

  var STYLE = [
    '.sb { transition: width 0.18s var(--ease-out); }',
    '.app { transition: grid-template-columns 0.18s var(--ease-out); }',
    '.sb.collapsed { width: 56px; min-width: 56px; padding-left: 8px; padding-right: 8px;',
    '  align-items: center; overflow: hidden; }',
    '.sb.collapsed .sb-head { flex-direction: column; align-items: center; gap: 10px; }',
    '.sb.collapsed .brand-name { display: none; }',
    '.sb.collapsed .sb-utility { flex-direction: column; align-items: center; }',
    '.sb.collapsed .sb-utility .sb-icon:not(:first-child) { display: none; }',
    '.sb.collapsed .mode-pills, .sb.collapsed #sbPrimaryLabel, .sb.collapsed .sb-primary .kbd,',
    '.sb.collapsed .sb-recents, .sb.collapsed .sb-list, .sb.collapsed .veskar-recents-filter,',
    '.sb.collapsed .sb-foot .meta { display: none; }',
    '.sb.collapsed .sb-primary { justify-content: center; padding-left: 0; padding-right: 0; }',
    '.sb.collapsed .sb-menu-item { justify-content: center; padding-left: 0; padding-right: 0; }',
    '.sb.collapsed .sb-menu-item span { display: none; }',
    '.sb.collapsed .sb-foot { flex-direction: column; align-items: center; gap: 8px; }',
    '.veskar-recents-filter { margin: 0 0 6px; width: 100%; box-sizing: border-box;',
    '  font: inherit; font-size: 12px; padding: 6px 8px; color: var(--c-fg);',
    '  background: var(--c-void); border: 1px solid var(--c-line); border-radius: var(--radius); }',
    '.veskar-recents-filter:focus { outline: none; border-color: var(--mode); }',
    '.veskar-overflow { position: fixed; z-index: 300; min-width: 160px; padding: 4px;',
    '  background: var(--c-nebula); border: 1px solid var(--c-line); border-radius: var(--radius);',
    '  box-shadow: 0 12px 32px rgba(0, 0, 0, 0.6); box-sizing: border-box; }',
    '.veskar-overflow-item { padding: 7px 10px; font-size: 13px; color: var(--c-fg-muted);',
    '  cursor: pointer; border-radius: var(--radius); }',
    '.veskar-overflow-item:hover { color: var(--c-fg); background: var(--c-nebula-2); }',
    '.veskar-toast { position: fixed; left: 50%; bottom: 28px; transform: translateX(-50%);',
    '  z-index: 10001; padding: 10px 16px; font-size: 14px; color: var(--c-fg);',
    '  background: var(--c-nebula-2); border: 1px solid var(--c-ice); border-radius: var(--radius);',
    '  box-shadow: 0 0 18px var(--c-ice-glow); pointer-events: none; white-space: nowrap; }',
  ].join('\n');

  function byId(id) { return document.getElementById(id); }

  function convos() { return window.veskarConvos || null; }

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* refused */ }
  }

  function injectStyle() {
    if (byId('veskar-ui-style')) return;
    var style = document.createElement('style');
    style.id = 'veskar-ui-style';
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  function toast(text) {
    var el = document.createElement('div');
    el.className = 'veskar-toast';
    el.setAttribute('role', 'status');
    el.textContent = text;
    document.body.appendChild(el);
    setTimeout(function () { el.remove(); }, TOAST_MS);
  }

  function copy(text, done) {
    var clip = navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      toast('Copy failed — clipboard blocked');
      return Promise.resolve();
    }
    return clip.writeText(text).then(function () { toast(done); },
      function () { toast('Copy failed — clipboard blocked'); });
  }

  // ---- Sidebar ----

  function toggleCollapsed() {
    var sb = byId('sb');
    if (!sb) return;
    var collapsed = sb.classList.toggle('collapsed');
    storageSet(COLLAPSED_KEY, collapsed ? '1' : '0');
  }

  var filterField = null;
  var filterWatch = null;

  function applyFilter() {
    var list = byId('sbList');
    if (!list || !filterField) return;
    var needle = filterField.value.trim().toLowerCase();
    list.querySelectorAll('.sb-item').forEach(function (row) {
      var t = row.querySelector('.title-text');
      var text = (t ? t.textContent : '').toLowerCase();
      row.hidden = needle !== '' && text.indexOf(needle) < 0;
    });
  }

  function closeFilter() {
    if (!filterField) return;
    filterField.remove();
    filterField = null;
    if (filterWatch) filterWatch.disconnect();
    filterWatch = null;
    var list = byId('sbList');
    if (list) list.querySelectorAll('.sb-item').forEach(function (row) { row.hidden = false; });
  }

  function toggleFilter() {
    if (filterField) {
      closeFilter();
      return;
    }
    var list = byId('sbList');
    if (!list) return;
    filterField = document.createElement('input');
    filterField.type = 'search';
    filterField.className = 'veskar-recents-filter';
    filterField.placeholder = 'Filter chats…';
    filterField.setAttribute('aria-label', 'Filter chats');
    filterField.addEventListener('input', applyFilter);
    filterField.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeFilter();
      }
    });
    list.parentNode.insertBefore(filterField, list);
    // The store redraws the list after every turn; the filter holds for the new rows too.
    if (typeof MutationObserver === 'function') {
      filterWatch = new MutationObserver(applyFilter);
      filterWatch.observe(list, { childList: true });
    }
    filterField.focus();
  }

  function step(delta) {
    var list = byId('sbList');
    if (!list) return;
    var rows = Array.prototype.slice.call(list.querySelectorAll('.sb-item')).filter(function (r) {
      return !r.hidden;
    });
    if (!rows.length) return;
    var at = rows.findIndex(function (r) { return r.classList.contains('active'); });
    if (at < 0) at = 0;
    var next = Math.max(0, Math.min(rows.length - 1, at + delta));
    if (next !== at) rows[next].click();
  }

  function asButton(el, action) {
    el.addEventListener('click', action);
    el.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        action();
      }
    });
  }

  function wireSidebar() {
    var icons = document.querySelectorAll('.sb-utility .sb-icon');
    var actions = [toggleCollapsed, toggleCollapsed, toggleFilter,
      function () { step(-1); }, function () { step(1); }];
    for (var i = 0; i < icons.length && i < actions.length; i++) asButton(icons[i], actions[i]);
    if (icons[3]) icons[3].classList.remove('disabled');
    if (storageGet(COLLAPSED_KEY) === '1') {
      var sb = byId('sb');
      if (sb) sb.classList.add('collapsed');
    }
  }

  // ---- Header ----

  var overflow = null;

  function closeOverflow() {
    if (overflow) overflow.remove();
    overflow = null;
  }

  async function share() {
    var c = convos();
    var md = await c.exportConversation();
    if (!md) {
      toast('Nothing to share yet.');
      return;
    }
    await copy(md, 'Conversation copied to clipboard');
  }

  async function branch() {
    var id = await convos().forkConversation();
    toast(id ? 'Forked into a new chat' : 'Open a chat first');
  }

  async function overflowAction(act) {
    var c = convos();
    if (act === 'rename') {
      var answer = window.prompt('Rename conversation:');
      if (answer && answer.trim()) await c.renameConversation(undefined, answer.trim());
    } else if (act === 'delete') {
      await c.deleteActive();
    } else if (act === 'export') {
      var md = await c.exportConversation();
      if (md) await copy(md, 'Exported to clipboard');
    }
  }

  function openOverflow(button) {
    overflow = document.createElement('div');
    overflow.className = 'veskar-overflow';
    overflow.setAttribute('role', 'menu');
    [['rename', 'Rename'], ['delete', 'Delete'], ['export', 'Export']].forEach(function (e) {
      var item = document.createElement('div');
      item.className = 'veskar-overflow-item';
      item.dataset.act = e[0];
      item.setAttribute('role', 'menuitem');
      item.textContent = e[1];
      item.addEventListener('click', function (ev) {
        ev.stopPropagation();
        closeOverflow();
        overflowAction(e[0]).catch(function (err) { console.warn('veskar: ' + e[0] + ' failed', err); });
      });
      overflow.appendChild(item);
    });
    document.body.appendChild(overflow);
    var r = button.getBoundingClientRect();
    overflow.style.top = (r.bottom + 4) + 'px';
    overflow.style.right = (document.documentElement.clientWidth - r.right) + 'px';
  }

  function guard(action, what) {
    return function () {
      action().catch(function (e) { console.warn('veskar: ' + what + ' failed', e); });
    };
  }

  function wireHeader() {
    var buttons = document.querySelectorAll('.main-head .right .icon-btn');
    if (!convos() || buttons.length < 3) return;
    buttons[0].addEventListener('click', guard(share, 'share'));
    buttons[1].addEventListener('click', guard(branch, 'branch'));
    buttons[2].addEventListener('click', function (e) {
      e.stopPropagation();
      if (overflow) closeOverflow();
      else openOverflow(buttons[2]);
    });
    document.addEventListener('click', function (e) {
      if (overflow && !overflow.contains(e.target)) closeOverflow();
    });
  }

  function start() {
    injectStyle();
    wireSidebar();
    wireHeader();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

// The inference settings: which back end answers the chat, with its address and model,
// kept in local storage and shown in the settings overlay. The bring-your-own token is
// held in this page's memory only: it never reaches storage. Exposes window.veskarSettings.
(function () {
  'use strict';

  var KEY = 'veskar.inference';
  var OLLAMA_URL = 'http://127.0.0.1:11434';
  var OLLAMA_MODEL = 'gemma4:31b-it-bf16';

  // A fresh copy each time: a shared default object would be changed by the first save.
  function defaults() {
    return {
      mode: 'cloud',
      ollama: { url: OLLAMA_URL, model: OLLAMA_MODEL },
      openai: { url: '', key: '', model: '' },
    };
  }

  var heldKey = ''; // the bring-your-own token, until the page is reloaded

  function readStored() {
    var raw;
    try { raw = window.localStorage.getItem(KEY); } catch (e) { return null; }
    if (!raw) return null;
    try {
      var v = JSON.parse(raw);
      return v && typeof v === 'object' ? v : null;
    } catch (e) {
      return null;
    }
  }

  function writeStored(cfg) {
    try { window.localStorage.setItem(KEY, JSON.stringify(cfg)); } catch (e) { /* refused */ }
  }

  function overlay(into, from) {
    if (!from || typeof from !== 'object') return;
    Object.keys(into).forEach(function (k) {
      if (typeof from[k] === 'string') into[k] = from[k];
    });
  }

  function load() {
    var cfg = defaults();
    var stored = readStored();
    if (!stored) return cfg;
    cfg.mode = typeof stored.mode === 'string' && stored.mode ? stored.mode : 'cloud';
    overlay(cfg.ollama, stored.ollama);
    overlay(cfg.openai, stored.openai);
    return cfg;
  }

  // A record written by an older page may still hold a token: take it into memory and
  // write the record back without it, at once rather than at the next save.
  function scrubStoredKey() {
    var stored = readStored();
    if (!stored || !stored.openai || typeof stored.openai.key !== 'string' || !stored.openai.key) {
      return;
    }
    heldKey = stored.openai.key;
    stored.openai.key = '';
    writeStored(stored);
  }

  function currentConfig() {
    var cfg = load();
    cfg.openai.key = '';
    return cfg;
  }

  function byId(id) { return document.getElementById(id); }

  function radios() {
    return Array.prototype.slice.call(document.querySelectorAll('input[name="settings-mode"]'));
  }

  function chosenMode() {
    var checked = radios().filter(function (r) { return r.checked; })[0];
    return checked ? checked.value : 'cloud';
  }

  function showFields(mode) {
    document.querySelectorAll('.inf-fields[data-mode]').forEach(function (el) {
      el.hidden = el.dataset.mode !== mode;
    });
    document.querySelectorAll('.inf-opt-auth').forEach(function (el) {
      el.hidden = mode !== 'cloud';
    });
  }

  // Only a local server changes where chats go, so only it is marked. The bring-your-own
  // settings are stored and sent nowhere: chats still go to the hosted AI, and a lock
  // would say otherwise. The lock is drawn from the page's icons: stock desktop fonts
  // lack the glyph.
  function paintBadge(mode) {
    document.querySelectorAll('.mode-local-badge').forEach(function (el) { el.remove(); });
    if (mode !== 'ollama') return;
    var host = document.querySelector('.mode-indicator') || document.querySelector('.main-head') ||
      document.querySelector('.convo-title');
    if (!host) return;
    var badge = document.createElement('span');
    badge.className = 'mode-local-badge';
    var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('class', 'ic');
    svg.setAttribute('aria-hidden', 'true');
    var use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', '#ic-lock');
    svg.appendChild(use);
    badge.appendChild(svg);
    badge.appendChild(document.createTextNode('LOCAL · ollama'));
    host.appendChild(badge);
  }

  function fieldValue(id) {
    var el = byId(id);
    return el ? el.value : '';
  }

  function setField(id, value) {
    var el = byId(id);
    if (el) el.value = value;
  }

  function save() {
    var cfg = load();
    var d = defaults();
    cfg.mode = chosenMode();
    cfg.ollama.url = fieldValue('settings-ollama-url').trim() || d.ollama.url;
    cfg.ollama.model = fieldValue('settings-ollama-model').trim() || d.ollama.model;
    cfg.openai.url = fieldValue('settings-openai-url').trim();
    cfg.openai.model = fieldValue('settings-openai-model').trim();
    heldKey = fieldValue('settings-openai-key');
    cfg.openai.key = '';
    writeStored(cfg);
    paintBadge(cfg.mode);
    var status = byId('settings-status');
    if (status) status.textContent = 'saved — ' + cfg.mode;
  }

  window.veskarSettings = { currentConfig: currentConfig, save: save };

  scrubStoredKey();

  function start() {
    if (window.veskarIsDesktop !== true) {
      var ollama = byId('inf-opt-ollama');
      if (ollama) ollama.hidden = true;
    }
    radios().forEach(function (r) {
      r.addEventListener('change', function () { showFields(chosenMode()); });
    });
    var saveBtn = byId('settings-save');
    if (saveBtn) saveBtn.addEventListener('click', function (e) {
      e.preventDefault();
      save();
    });
    var key = byId('settings-openai-key');
    if (key) {
      // Keeps the browser's password manager from offering to store it.
      key.setAttribute('autocomplete', 'off');
      key.setAttribute('spellcheck', 'false');
    }

    var cfg = load();
    radios().forEach(function (r) { r.checked = r.value === cfg.mode; });
    setField('settings-ollama-url', cfg.ollama.url);
    setField('settings-ollama-model', cfg.ollama.model);
    setField('settings-openai-url', cfg.openai.url);
    setField('settings-openai-model', cfg.openai.model);
    setField('settings-openai-key', heldKey);
    var status = byId('settings-status');
    if (status) status.textContent = '';
    showFields(chosenMode());
    paintBadge(cfg.mode);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

// The chat history of this browser profile, kept in IndexedDB, and the sidebar's recents
// list drawn from it. The service keeps no history, so this is the only memory of past
// turns. Exposes window.veskarConvos; the chat script records each turn through it.
(function () {
  'use strict';

  var DB_NAME = 'veskar';
  var DB_VERSION = 1;
  var CONVERSATIONS = 'conversations';
  var MESSAGES = 'messages';
  var ACTIVE_KEY = 'veskar.active_conversation';
  var DEVICE_KEY = 'veskar.device_id';
  var EXPORT_SCHEMA = 'veskar.v1';
  var TITLE_MAX = 60;
  var TITLE_CUT = 57;
  var DOWNLOAD_CLEANUP_MS = 100;

  // ---- Small helpers ----

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused */ }
  }
  function storageRemove(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage refused */ }
  }

  function randomHex(count) {
    var out = '';
    if (window.crypto && typeof window.crypto.getRandomValues === 'function') {
      var bytes = new Uint8Array(count);
      window.crypto.getRandomValues(bytes);
      for (var i = 0; i < count; i++) out += (bytes[i] & 15).toString(16);
      return out;
    }
    for (var j = 0; j < count; j++) out += Math.floor(Math.random() * 16).toString(16);
    return out;
  }

  function uuid() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') {
      return window.crypto.randomUUID();
    }
    var hex = randomHex(32).split('');
    hex[12] = '4';
    hex[16] = '89ab'[parseInt(hex[16], 16) & 3];
    var s = hex.join('');
    return s.slice(0, 8) + '-' + s.slice(8, 12) + '-' + s.slice(12, 16) + '-' +
      s.slice(16, 20) + '-' + s.slice(20, 32);
  }

  function deviceId() {
    var id = storageGet(DEVICE_KEY);
    if (!id) {
      id = uuid();
      storageSet(DEVICE_KEY, id);
    }
    return id;
  }

  function twoDigits(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // The trigger words steer the model's thinking; they say nothing about the topic.
  function deriveTitle(text, now) {
    var t = String(text || '').trim()
      .replace(/\bultrathink\b/gi, '')
      .replace(/\bthink (?:hard|harder|deeply|thoroughly|carefully|more|step by step)\b/gi, '')
      .replace(/(^|\s)\/think\b/gi, '$1')
      .replace(/\s+/g, ' ')
      .trim();
    if (!t) {
      var d = now ? new Date(now) : new Date();
      return 'chat @ ' + twoDigits(d.getHours()) + ':' + twoDigits(d.getMinutes());
    }
    var chars = Array.from(t);
    if (chars.length > TITLE_MAX) return chars.slice(0, TITLE_CUT).join('') + '…';
    return t;
  }

  function relTime(ts, now) {
    var s = Math.max(0, Math.floor(((now === undefined ? Date.now() : now) - ts) / 1000));
    if (s < 60) return s + 's';
    var m = Math.floor(s / 60);
    if (m < 60) return m + 'm';
    var h = Math.floor(m / 60);
    if (h < 24) return h + 'h';
    var d = Math.floor(h / 24);
    if (d < 7) return d + 'd';
    return Math.floor(d / 7) + 'w';
  }

  function byCreated(a, b) {
    return (a.created_at || 0) - (b.created_at || 0);
  }

  function chat() {
    return window.veskar || null;
  }

  function currentModeModel() {
    var cfg = null;
    var s = window.veskarSettings;
    if (s && typeof s.currentConfig === 'function') {
      try { cfg = s.currentConfig(); } catch (e) { cfg = null; }
    }
    if (!cfg) return { mode: 'cloud', model: '' };
    var ollama = cfg.ollama || {};
    var openai = cfg.openai || {};
    return { mode: cfg.mode || 'cloud', model: ollama.model || openai.model || '' };
  }

  // ---- IndexedDB ----

  var dbPromise = null;

  function db() {
    if (dbPromise) return dbPromise;
    dbPromise = new Promise(function (resolve, reject) {
      var req;
      try {
        req = window.indexedDB.open(DB_NAME, DB_VERSION);
      } catch (e) {
        reject(e);
        return;
      }
      req.onupgradeneeded = function () {
        var d = req.result;
        if (!d.objectStoreNames.contains(CONVERSATIONS)) {
          var c = d.createObjectStore(CONVERSATIONS, { keyPath: 'id' });
          c.createIndex('updated_at', 'updated_at', { unique: false });
        }
        if (!d.objectStoreNames.contains(MESSAGES)) {
          var m = d.createObjectStore(MESSAGES, { keyPath: 'id' });
          m.createIndex('conversation_id', 'conversation_id', { unique: false });
          m.createIndex('created_at', 'created_at', { unique: false });
        }
      };
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error || new Error('indexedDB open failed')); };
      req.onblocked = function () { reject(new Error('indexedDB open blocked')); };
    });
    return dbPromise;
  }

  // One transaction per operation. `body` only queues requests: awaiting anything else
  // inside it would let the transaction commit early. Settles when the transaction does.
  function run(stores, mode, body) {
    return db().then(function (d) {
      return new Promise(function (resolve, reject) {
        var t = d.transaction(stores, mode);
        var out = { value: undefined };
        t.oncomplete = function () { resolve(out.value); };
        t.onerror = function () { reject(t.error || new Error('transaction failed')); };
        t.onabort = function () { reject(t.error || new Error('transaction aborted')); };
        try {
          body(t, out);
        } catch (e) {
          try { t.abort(); } catch (ignored) { /* already finished */ }
          reject(e);
        }
      });
    });
  }

  // get(undefined) throws synchronously, so a missing key is answered here.
  function getConversation(id) {
    if (!id) return Promise.resolve(null);
    return run([CONVERSATIONS], 'readonly', function (t, out) {
      var r = t.objectStore(CONVERSATIONS).get(id);
      r.onsuccess = function () { out.value = r.result || null; };
    });
  }

  function putConversation(conv) {
    return run([CONVERSATIONS], 'readwrite', function (t) {
      t.objectStore(CONVERSATIONS).put(conv);
    });
  }

  function allConversations() {
    return run([CONVERSATIONS], 'readonly', function (t, out) {
      var r = t.objectStore(CONVERSATIONS).getAll();
      r.onsuccess = function () { out.value = r.result || []; };
    });
  }

  function messagesOf(id) {
    if (!id) return Promise.resolve([]);
    return run([MESSAGES], 'readonly', function (t, out) {
      var r = t.objectStore(MESSAGES).index('conversation_id').getAll(IDBKeyRange.only(id));
      r.onsuccess = function () { out.value = (r.result || []).slice().sort(byCreated); };
    });
  }

  // Reads and writes one message in a single transaction, so no piece of a turn is lost
  // between the read and the write.
  function rewriteMessage(id, change, notice) {
    return run([MESSAGES], 'readwrite', function (t, out) {
      var store = t.objectStore(MESSAGES);
      var r = store.get(id);
      r.onsuccess = function () {
        var msg = r.result;
        if (!msg) return;
        msg.content = change(msg);
        if (notice) msg.notice = notice;
        store.put(msg);
        out.value = true;
      };
    });
  }

  function deleteConversationRecords(id) {
    return run([CONVERSATIONS, MESSAGES], 'readwrite', function (t) {
      var messages = t.objectStore(MESSAGES);
      var cursor = messages.index('conversation_id').openKeyCursor(IDBKeyRange.only(id));
      cursor.onsuccess = function () {
        var c = cursor.result;
        if (!c) return;
        messages.delete(c.primaryKey);
        c.continue();
      };
      t.objectStore(CONVERSATIONS).delete(id);
    });
  }

  // ---- Active conversation ----

  var activeId = storageGet(ACTIVE_KEY) || null;
  var buffers = new Map(); // assistant message id -> answer so far

  function setActive(id) {
    activeId = id;
    storageSet(ACTIVE_KEY, id);
  }

  function forgetActive() {
    activeId = null;
    storageRemove(ACTIVE_KEY);
  }

  // Stops the answer in flight; the promise settles once its end is stored.
  function stopInflight() {
    var c = chat();
    if (c && typeof c.abortInflight === 'function') {
      try {
        return Promise.resolve(c.abortInflight()).catch(function () { /* unstored */ });
      } catch (e) { /* nothing in flight */ }
    }
    return Promise.resolve();
  }

  function chatHost() {
    var c = chat();
    if (c && typeof c._chatHost === 'function') {
      try { return c._chatHost(); } catch (e) { return null; }
    }
    return null;
  }

  // Only the host's own children: an answer's markup never counts as a bubble.
  function clearHost(host) {
    if (!host) return;
    Array.prototype.slice.call(host.children).forEach(function (el) {
      if (el.classList.contains('veskar-bubble') || el.classList.contains('veskar-error')) {
        el.remove();
      }
    });
  }

  // A turn's notice as the live turn showed it: an error note, the refusal, "(no answer)".
  function storedNotice(value) {
    if (!value || typeof value !== 'object' || typeof value.text !== 'string') return null;
    if (['error', 'refused', 'empty'].indexOf(value.kind) < 0) return null;
    return { kind: value.kind, text: value.text };
  }

  function drawNotice(content, notice, afterContent) {
    var c = chat();
    if (c && typeof c._drawNotice === 'function') {
      c._drawNotice(content, notice, afterContent);
      return;
    }
    var line = document.createElement('div');
    line.textContent = notice.text;
    content.appendChild(line);
  }

  function replayBubble(host, msg) {
    var bubble = document.createElement('div');
    bubble.className = 'answer-block veskar-bubble veskar-bubble-' +
      (msg.role === 'user' ? 'user' : 'assistant');
    if (msg.role === 'user') {
      var asked = document.createElement('div');
      asked.className = 'q-asked';
      asked.textContent = '▸ ' + msg.content;
      bubble.appendChild(asked);
    } else {
      var content = document.createElement('div');
      content.className = 'answer-content';
      var c = chat();
      if (c && typeof c.renderMarkdown === 'function') {
        content.innerHTML = c.renderMarkdown(msg.content || '');
      } else {
        content.classList.add('answer-plain');
        content.textContent = msg.content || '';
      }
      var notice = storedNotice(msg.notice);
      if (notice) drawNotice(content, notice, !!msg.content);
      bubble.appendChild(content);
    }
    host.appendChild(bubble);
    return bubble;
  }

  // ---- Operations ----

  async function startMessage(text) {
    // A replay still loading would draw over the turn that starts now.
    openGeneration += 1;
    var now = Date.now();
    var mm = currentModeModel();
    var conv = await getConversation(activeId);
    if (!conv) {
      conv = { id: uuid(), title: '', mode: mm.mode, model: mm.model, created_at: now,
        updated_at: now, device_id: deviceId() };
      await putConversation(conv);
      setActive(conv.id);
    }
    conv.mode = mm.mode;
    conv.model = mm.model;
    conv.updated_at = now;
    if (!conv.title) conv.title = deriveTitle(text, now);
    await putConversation(conv);
    var user = { id: uuid(), conversation_id: conv.id, role: 'user', content: String(text),
      created_at: now };
    var answer = { id: uuid(), conversation_id: conv.id, role: 'assistant', content: '',
      created_at: now + 1 };
    await run([MESSAGES], 'readwrite', function (t) {
      t.objectStore(MESSAGES).put(user);
      t.objectStore(MESSAGES).put(answer);
    });
    refreshSidebar().catch(function (e) { console.warn('veskar conversations: redraw failed', e); });
    return { conversationId: conv.id, userMessageId: user.id, assistantMessageId: answer.id };
  }

  function appendDelta(id, piece) {
    if (!id || !piece) return;
    buffers.set(id, (buffers.get(id) || '') + piece);
  }

  // `notice` (optional): what the live turn showed instead of, or after, an answer, kept
  // with the message so that a replay shows it too.
  async function finishMessage(id, notice) {
    if (!id) return;
    notice = storedNotice(notice);
    if (buffers.has(id) || notice) {
      var had = buffers.has(id);
      var text = buffers.get(id);
      buffers.delete(id);
      await rewriteMessage(id, function (msg) { return had ? text : (msg.content || ''); }, notice);
    }
    await refreshSidebar();
  }

  // A stop keeps the answer so far with the aborted marker; a failure (`notice` holding
  // its error note) keeps it with that note instead, so its reason is not lost.
  async function abortMessage(id, notice) {
    if (!id) return;
    notice = storedNotice(notice);
    var had = buffers.has(id);
    var text = buffers.get(id);
    buffers.delete(id);
    await rewriteMessage(id, function (msg) {
      var base = had ? text : (msg.content || '');
      if (notice) return base;
      return base ? base + '\n\n[aborted]' : '[aborted]';
    }, notice);
  }

  function newConversation() {
    openGeneration += 1;
    stopInflight();
    forgetActive();
  }

  // Opens run one after another, each with two waits on the store; only the latest may
  // draw, and it clears the view only once its messages are there, so quick repeated
  // opens never stack one conversation under another.
  var openGeneration = 0;

  async function activate(id) {
    var generation = ++openGeneration;
    var conv = await getConversation(id);
    if (!conv) return false;
    if (generation !== openGeneration) return true;
    stopInflight();
    setActive(conv.id);
    var host = chatHost();
    if (host) {
      var msgs = await messagesOf(conv.id);
      if (generation !== openGeneration) return true;
      clearHost(host);
      var c = chat();
      var question = '';
      msgs.forEach(function (msg) {
        var bubble = replayBubble(host, msg);
        if (msg.role === 'user') {
          question = msg.content;
        } else if (msg.content && c && typeof c.attachReportAction === 'function') {
          c.attachReportAction(bubble, msg.content, msg.id, question);
        }
      });
    }
    await refreshSidebar();
    return true;
  }

  // The heading of a masked export. A title derived from the first question was cut at
  // 60 characters, which may have split an id the mask would have caught: derive it again
  // from the masked question. A title the player gave is masked whole.
  function maskedTitle(conv, msgs, maskText) {
    var first = msgs.filter(function (m) { return m.role === 'user'; })[0];
    if (first && conv.title === deriveTitle(first.content, conv.created_at)) {
      return deriveTitle(maskText(first.content), conv.created_at);
    }
    return maskText(conv.title || 'Conversation');
  }

  // `maskText` (optional): applied to every text before anything is cut.
  async function exportConversation(id, maskText) {
    var conv = await getConversation(id || activeId);
    if (!conv) return '';
    var msgs = await messagesOf(conv.id);
    var keep = typeof maskText === 'function' ? maskText : function (t) { return t; };
    var title = keep === maskText ? maskedTitle(conv, msgs, maskText) : (conv.title || 'Conversation');
    var lines = ['# ' + title, ''];
    msgs.forEach(function (msg) {
      var content = msg.content || '';
      var notice = storedNotice(msg.notice);
      if (notice) content = content ? content + '\n\n' + notice.text : notice.text;
      lines.push('**' + msg.role + ':** ' + keep(content), '');
    });
    return lines.join('\n');
  }

  async function renameConversation(id, title) {
    var conv = await getConversation(id || activeId);
    if (!conv || !title) return;
    conv.title = String(title);
    conv.updated_at = Date.now();
    await putConversation(conv);
    await refreshSidebar();
  }

  async function removeConversation(id) {
    // The answer streaming into it has nowhere to go.
    if (activeId === id) stopInflight();
    await deleteConversationRecords(id);
    if (activeId === id) {
      openGeneration += 1;
      forgetActive();
      clearHost(chatHost());
    }
    await refreshSidebar();
  }

  async function deleteActive() {
    var conv = await getConversation(activeId);
    if (!conv) return false;
    if (!(await confirmDelete(conv.title || conv.id.slice(0, 8)))) return false;
    await removeConversation(conv.id);
    return true;
  }

  async function forkConversation(id) {
    // As when another conversation is opened, an answer still streaming stops first; the
    // copy is made once its end is stored, so it holds what the player saw.
    var from = id || activeId;
    await stopInflight();
    var src = await getConversation(from);
    if (!src) return undefined;
    var msgs = await messagesOf(src.id);
    var now = Date.now();
    var fork = { id: uuid(), title: (src.title || 'Chat') + ' (fork)', mode: src.mode || 'chat',
      model: src.model || '', created_at: now, updated_at: now,
      device_id: src.device_id || deviceId() };
    await run([CONVERSATIONS, MESSAGES], 'readwrite', function (t) {
      t.objectStore(CONVERSATIONS).put(fork);
      msgs.forEach(function (msg) {
        var copy = { id: uuid(), conversation_id: fork.id, role: msg.role,
          content: msg.content, created_at: msg.created_at };
        var notice = storedNotice(msg.notice);
        if (notice) copy.notice = notice;
        t.objectStore(MESSAGES).put(copy);
      });
    });
    setActive(fork.id);
    await refreshSidebar();
    return fork.id;
  }

  async function exportObject() {
    var convs = await allConversations();
    var out = [];
    for (var i = 0; i < convs.length; i++) {
      var conv = Object.assign({}, convs[i]);
      conv.messages = await messagesOf(conv.id);
      out.push(conv);
    }
    return { schema: EXPORT_SCHEMA, exported_at: new Date().toISOString(), conversations: out };
  }

  async function exportAll() {
    var text = JSON.stringify(await exportObject(), null, 2);
    var blob = new Blob([text], { type: 'application/json' });
    var url = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = url;
    link.download = 'veskar-chats-' + new Date().toISOString().slice(0, 10) + '.json';
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    setTimeout(function () {
      link.remove();
      URL.revokeObjectURL(url);
    }, DOWNLOAD_CLEANUP_MS);
    return text;
  }

  function isText(v) { return typeof v === 'string'; }
  function isTime(v) { return typeof v === 'number' && isFinite(v); }

  // Reads an export of exportAll back into the store. Records keep their ids, so importing
  // the same file twice leaves one copy; only the fields of the records are taken.
  async function importAll(source) {
    var text = typeof source === 'string' ? source : await source.text();
    var data = JSON.parse(text);
    if (!data || data.schema !== EXPORT_SCHEMA || !Array.isArray(data.conversations)) {
      throw new Error('not a ' + EXPORT_SCHEMA + ' export');
    }
    var convs = [];
    var msgs = [];
    data.conversations.forEach(function (c, i) {
      if (!c || !isText(c.id) || !c.id || !isTime(c.created_at) || !isTime(c.updated_at)) {
        throw new Error('conversation ' + i + ' is malformed');
      }
      convs.push({ id: c.id, title: isText(c.title) ? c.title : '',
        mode: isText(c.mode) ? c.mode : 'chat', model: isText(c.model) ? c.model : '',
        created_at: c.created_at, updated_at: c.updated_at,
        device_id: isText(c.device_id) ? c.device_id : '' });
      (Array.isArray(c.messages) ? c.messages : []).forEach(function (m, j) {
        if (!m || !isText(m.id) || !m.id || (m.role !== 'user' && m.role !== 'assistant') ||
            !isText(m.content) || !isTime(m.created_at)) {
          throw new Error('message ' + j + ' of conversation ' + i + ' is malformed');
        }
        var record = { id: m.id, conversation_id: c.id, role: m.role, content: m.content,
          created_at: m.created_at };
        var notice = storedNotice(m.notice);
        if (notice) record.notice = notice;
        msgs.push(record);
      });
    });
    await run([CONVERSATIONS, MESSAGES], 'readwrite', function (t) {
      convs.forEach(function (c) { t.objectStore(CONVERSATIONS).put(c); });
      msgs.forEach(function (m) { t.objectStore(MESSAGES).put(m); });
    });
    await refreshSidebar();
    return convs.length;
  }

  // ---- Confirmation ----

  var confirmParts = null;
  var settleConfirm = null; // the resolver of the question on screen

  function answerConfirm(value) {
    var settle = settleConfirm;
    settleConfirm = null;
    if (confirmParts) confirmParts.backdrop.hidden = true;
    if (settle) settle(value);
  }

  function buildConfirm() {
    var backdrop = document.createElement('div');
    backdrop.id = 'veskarConfirmBackdrop';
    backdrop.className = 'veskar-confirm-backdrop';
    backdrop.hidden = true;
    var modal = document.createElement('div');
    modal.className = 'veskar-confirm-modal';
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    var heading = document.createElement('h3');
    heading.textContent = 'Delete conversation?';
    var text = document.createElement('p');
    var title = document.createElement('b');
    title.id = 'veskarConfirmTitle';
    text.appendChild(document.createTextNode('This will permanently delete '));
    text.appendChild(title);
    text.appendChild(document.createTextNode(
      ' and all of its messages. This cannot be undone.'));
    var buttons = document.createElement('div');
    buttons.className = 'veskar-confirm-buttons';
    var cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.id = 'veskarConfirmCancel';
    cancel.textContent = 'Cancel';
    var ok = document.createElement('button');
    ok.type = 'button';
    ok.id = 'veskarConfirmOK';
    ok.className = 'danger';
    ok.textContent = 'Delete';
    buttons.appendChild(cancel);
    buttons.appendChild(ok);
    modal.appendChild(heading);
    modal.appendChild(text);
    modal.appendChild(buttons);
    backdrop.appendChild(modal);
    document.body.appendChild(backdrop);
    // Attached once: every click answers whichever question is on screen now.
    modal.addEventListener('click', function (e) { e.stopPropagation(); });
    backdrop.addEventListener('click', function () { answerConfirm(false); });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && !backdrop.hidden) {
        e.preventDefault();
        answerConfirm(false);
      }
    });
    cancel.addEventListener('click', function () { answerConfirm(false); });
    ok.addEventListener('click', function () { answerConfirm(true); });
    return { backdrop: backdrop, title: title, ok: ok };
  }

  function confirmDelete(label) {
    if (!confirmParts) confirmParts = buildConfirm();
    if (settleConfirm) answerConfirm(false);
    confirmParts.title.textContent = label;
    confirmParts.backdrop.hidden = false;
    return new Promise(function (resolve) { settleConfirm = resolve; });
  }

  // ---- Recents list ----

  var redrawGeneration = 0;

  function askDelete(conv) {
    confirmDelete(conv.title || conv.id.slice(0, 8)).then(function (yes) {
      if (!yes) return null;
      return removeConversation(conv.id);
    }).catch(function (e) { console.warn('veskar conversations: delete failed', e); });
  }

  function row(conv, now) {
    var title = conv.title || '(untitled)';
    var el = document.createElement('div');
    el.className = 'sb-item' + (conv.id === activeId ? ' active' : '');
    el.dataset.modeTag = conv.mode || 'chat';
    el.dataset.conversationId = conv.id;
    el.title = title;
    var text = document.createElement('span');
    text.className = 'title-text';
    text.textContent = title;
    var when = document.createElement('span');
    when.className = 'when';
    when.textContent = relTime(conv.updated_at, now);
    var del = document.createElement('button');
    del.type = 'button';
    del.className = 'sb-item-del';
    del.textContent = '×';
    del.title = 'Delete chat';
    del.setAttribute('aria-label', 'Delete chat');
    el.appendChild(text);
    el.appendChild(when);
    el.appendChild(del);
    el.addEventListener('click', function () {
      activate(conv.id).catch(function (e) { console.warn('veskar conversations: open failed', e); });
    });
    del.addEventListener('click', function (e) {
      e.stopPropagation();
      askDelete(conv);
    });
    el.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      askDelete(conv);
    });
    return el;
  }

  // Redraws may overlap; only the latest one writes the list.
  async function refreshSidebar() {
    var list = document.getElementById('sbList');
    if (!list) return;
    var generation = ++redrawGeneration;
    var convs = await allConversations();
    if (generation !== redrawGeneration) return;
    convs.sort(function (a, b) { return (b.updated_at || 0) - (a.updated_at || 0); });
    if (!convs.length) {
      var empty = document.createElement('div');
      empty.className = 'veskar-recents-empty';
      empty.textContent = 'no chats yet';
      list.replaceChildren(empty);
      return;
    }
    var now = Date.now();
    list.replaceChildren.apply(list, convs.map(function (c) { return row(c, now); }));
  }

  // ---- Styles ----

  var STYLE = [
    '#sbList .sb-item { position: relative; }',
    '.sb-item .sb-item-del { position: absolute; right: 6px; top: 50%; transform: translateY(-50%);',
    '  width: 20px; height: 20px; padding: 0; font-size: 16px; line-height: 1; cursor: pointer;',
    '  color: var(--c-fg-muted); background: var(--c-nebula-2); border: 1px solid var(--c-line);',
    '  border-radius: var(--radius); display: none; align-items: center; justify-content: center; }',
    '.sb-item:hover .sb-item-del { display: flex; }',
    '.sb-item .sb-item-del:hover { color: var(--c-bad); border-color: var(--c-bad); }',
    '.sb-item .when { transition: opacity 0.12s; }',
    '.sb-item:hover .when { opacity: 0; }',
    '.veskar-recents-empty { color: var(--c-fg-dim); font-family: var(--f-mono); font-size: 11px;',
    '  text-transform: uppercase; letter-spacing: 0.08em; padding: 12px 8px; }',
    '.veskar-confirm-backdrop { position: fixed; inset: 0; z-index: 10000; background: rgba(0, 0, 0, 0.6);',
    '  display: flex; align-items: center; justify-content: center; }',
    '.veskar-confirm-modal { max-width: min(420px, 92vw); background: var(--c-nebula);',
    '  border: 1px solid var(--c-line); border-radius: var(--radius); padding: 20px;',
    '  box-shadow: 0 24px 64px rgba(0, 0, 0, 0.7); }',
    '.veskar-confirm-modal h3 { margin: 0 0 10px; font-family: var(--f-display); font-size: 18px;',
    '  font-weight: 600; color: var(--c-fg); }',
    '.veskar-confirm-modal p { margin: 0; font-size: 14px; color: var(--c-fg-muted); line-height: 1.5; }',
    '.veskar-confirm-modal p b { color: var(--c-fg); overflow-wrap: anywhere; }',
    '.veskar-confirm-buttons { display: flex; justify-content: flex-end; gap: 10px; margin-top: 18px; }',
    '.veskar-confirm-buttons button { font: inherit; font-size: 13px; padding: 6px 14px; cursor: pointer;',
    '  color: var(--c-fg); background: var(--c-void-2); border: 1px solid var(--c-line);',
    '  border-radius: var(--radius); }',
    '.veskar-confirm-buttons button.danger { color: var(--c-bad); border-color: var(--c-bad); }',
    '.veskar-confirm-buttons button.danger:hover { color: var(--c-void); background: var(--c-bad); }',
  ].join('\n');

  function injectStyle() {
    if (document.getElementById('veskar-sbdel-style')) return;
    var style = document.createElement('style');
    style.id = 'veskar-sbdel-style';
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  window.veskarConvos = {
    startMessage: startMessage,
    appendDelta: appendDelta,
    finishMessage: finishMessage,
    abortMessage: abortMessage,
    newConversation: newConversation,
    activate: activate,
    refreshSidebar: refreshSidebar,
    exportConversation: exportConversation,
    renameConversation: renameConversation,
    deleteActive: deleteActive,
    forkConversation: forkConversation,
    exportAll: exportAll,
    importAll: importAll,
    activeId: function () { return activeId; },
    _deriveTitle: deriveTitle,
    _relTime: relTime,
    _confirmDelete: confirmDelete,
  };

  function start() {
    injectStyle();
    db().then(refreshSidebar).catch(function (e) {
      console.error('veskar conversations: init failed', e);
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

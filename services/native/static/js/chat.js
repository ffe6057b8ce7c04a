// The page's chat client: posts a question to /chat, reads the answer back as
// server-sent events in the OpenAI chunk format, renders it as sanitised Markdown while
// it streams, and hands every turn to the conversation store when that is loaded.
// Exposes window.veskar. Every other page object it calls is optional.
(function () {
  'use strict';

  var RENDER_DELAY_MS = 160; // Markdown + sanitiser at most a few times a second
  var TITLE_CHARS = 80;
  var LOG_CHARS = 60;
  var BODY_CHARS = 200;
  var SIGN_IN_NOTICE =
    'Sign in to use the Veskar AI — only the hosted AI needs an account; everything else is free.';
  var NO_ANSWER = '(no answer)';
  var BUSY_NOTE = 'Not sent: an answer is still coming in. Stop it with ■ STOP or wait for ' +
    'it to finish; your question stays here.';

  // Answers may use markup, but never restyle or overlay the page, shadow its ids
  // (getElementById would find the answer's element), carry form controls, or make the
  // program fetch media from a host of the answer's choosing.
  var PURIFY_CONFIG = {
    FORBID_ATTR: ['style', 'id', 'name', 'form', 'formaction', 'srcset', 'background', 'poster'],
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'option',
      'optgroup', 'fieldset', 'datalist', 'output', 'meter', 'progress', 'video', 'audio',
      'source', 'track', 'picture', 'image', 'feImage', 'feimage'],
    RETURN_DOM_FRAGMENT: true,
  };
  // The one image host outside the page's own origin: the game's image service.
  var IMAGE_HOST = 'images.evetech.net';
  // A class would let an answer borrow the page's own styles (and its scripts' lookups);
  // only a code block's language tag is kept.
  var CODE_LANGUAGE_CLASS = /^language-[A-Za-z0-9_+#.-]{1,40}$/;

  // Each command maps to the one character it denotes in LaTeX.
  var LATEX_TO_UNICODE = {
    '\\uparrow': '↑', '\\Uparrow': '⇑', '\\downarrow': '↓', '\\Downarrow': '⇓',
    '\\leftarrow': '←', '\\Leftarrow': '⇐', '\\rightarrow': '→', '\\Rightarrow': '⇒',
    '\\to': '→', '\\leftrightarrow': '↔', '\\Leftrightarrow': '⇔',
    '\\times': '×', '\\cdot': '\u00b7', '\\div': '÷', '\\pm': '±', '\\mp': '∓',
    '\\le': '≤', '\\leq': '≤', '\\ge': '≥', '\\geq': '≥', '\\ne': '≠', '\\neq': '≠',
    '\\approx': '≈', '\\equiv': '≡', '\\infty': '∞', '\\sqrt': '√', '\\sum': '\u2211',
    '\\prod': '\u220f', '\\partial': '∂', '\\int': '∫', '\\nabla': '∇',
    '\\alpha': 'α', '\\beta': 'β', '\\gamma': 'γ', '\\Gamma': 'Γ', '\\delta': 'δ',
    '\\Delta': 'Δ', '\\epsilon': '\u03b5', '\\zeta': 'ζ', '\\eta': 'η', '\\theta': 'θ',
    '\\Theta': 'Θ', '\\lambda': 'λ', '\\Lambda': 'Λ', '\\mu': '\u03bc', '\\pi': 'π',
    '\\Pi': 'Π', '\\rho': 'ρ', '\\sigma': 'σ', '\\Sigma': 'Σ', '\\tau': 'τ',
    '\\phi': '\u03c6', '\\Phi': 'Φ', '\\omega': 'ω', '\\Omega': 'Ω', '\\degree': '°',
  };
  // Longest first, so \le never eats the start of \leq or \leftarrow. The sort is
  // stable, so keys of one length keep the table's order.
  var LATEX_KEYS = Object.keys(LATEX_TO_UNICODE).sort(function (a, b) {
    return b.length - a.length;
  });

  // A $…$ span is rewritten only when a command in it was replaced: prices such as
  // "$5 and $10" have none and keep their dollar signs.
  function tinyMathToUnicode(text) {
    if (typeof text !== 'string' || text.indexOf('$') < 0) return text;
    return text.replace(/\$([^$\n]+)\$/g, function (whole, inner) {
      var out = inner;
      var replaced = false;
      for (var i = 0; i < LATEX_KEYS.length; i++) {
        var key = LATEX_KEYS[i];
        if (out.indexOf(key) >= 0) {
          out = out.split(key).join(LATEX_TO_UNICODE[key]);
          replaced = true;
        }
      }
      if (!replaced || /\\[a-zA-Z]/.test(out)) return whole;
      return out;
    });
  }

  function firstChars(text, n) {
    return Array.from(String(text)).slice(0, n).join('');
  }

  function librariesLoaded() {
    return typeof window.marked !== 'undefined' && typeof window.marked.parse === 'function' &&
      typeof window.DOMPurify !== 'undefined' && typeof window.DOMPurify.sanitize === 'function';
  }

  function escapeText(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  // Set while an answer is being sanitised, so the hooks below touch nothing else.
  var sanitizingAnswer = 0;

  function imageAllowed(src) {
    var raw = String(src || '').trim();
    if (/^data:/i.test(raw)) return true;
    var u;
    try { u = new URL(raw, location.href); } catch (e) { return false; }
    if (u.protocol === location.protocol && u.host === location.host) return true;
    return u.protocol === 'https:' && u.hostname === IMAGE_HOST;
  }

  // An image from anywhere else becomes a link to it (or its alternative text), so
  // showing an answer never fetches from a host the answer chose.
  function replaceForeignImages(root) {
    var doc = root.ownerDocument;
    Array.prototype.slice.call(root.querySelectorAll('img')).forEach(function (img) {
      var src = img.getAttribute('src') || '';
      if (src && imageAllowed(src)) return;
      var label = img.getAttribute('alt') || img.getAttribute('title') || src;
      var u = null;
      try { u = new URL(src, location.href); } catch (e) { u = null; }
      var replacement;
      if (src && u && (u.protocol === 'https:' || u.protocol === 'http:')) {
        replacement = doc.createElement('a');
        replacement.setAttribute('href', u.href);
        replacement.setAttribute('target', '_blank');
        replacement.setAttribute('rel', 'noopener noreferrer');
        replacement.textContent = label || u.href;
      } else {
        replacement = doc.createTextNode(label);
      }
      img.parentNode.replaceChild(replacement, img);
    });
  }

  function renderMarkdown(text) {
    if (!text) return '';
    if (!librariesLoaded()) return escapeText(text);
    var html = window.marked.parse(tinyMathToUnicode(text));
    sanitizingAnswer += 1;
    var fragment;
    try {
      fragment = window.DOMPurify.sanitize(html, PURIFY_CONFIG);
    } finally {
      sanitizingAnswer -= 1;
    }
    // The fragment belongs to the sanitiser's inert document, where no image loads.
    replaceForeignImages(fragment);
    var box = fragment.ownerDocument.createElement('div');
    box.appendChild(fragment);
    return box.innerHTML;
  }

  if (typeof window.DOMPurify !== 'undefined' && typeof window.DOMPurify.addHook === 'function') {
    window.DOMPurify.addHook('uponSanitizeAttribute', function (node, data) {
      if (!sanitizingAnswer || data.attrName !== 'class') return;
      var keep = String(node.nodeName).toLowerCase() === 'code' &&
        CODE_LANGUAGE_CLASS.test(String(data.attrValue).trim());
      if (!keep) data.keepAttr = false;
    });
    // Kept links open in a new window without a handle on this page. An SVG link is an
    // `a` too (lower-case name, href or xlink:href); left alone it would navigate the
    // page itself away.
    window.DOMPurify.addHook('afterSanitizeAttributes', function (node) {
      if (String(node.nodeName).toLowerCase() === 'a' &&
          (node.hasAttribute('href') || node.hasAttribute('xlink:href'))) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
  }

  // Re-rendering replaces the element tree, which would close every expanded details
  // section on each token; reopen them by position.
  function renderInto(target, text) {
    if (!target) return;
    if (!librariesLoaded()) {
      target.textContent = text;
      return;
    }
    var open = [];
    target.querySelectorAll('details').forEach(function (d, i) {
      if (d.open) open.push(i);
    });
    target.innerHTML = renderMarkdown(text);
    var now = target.querySelectorAll('details');
    open.forEach(function (i) {
      if (i < now.length) now[i].open = true;
    });
  }

  // The page's own controls, found once when the document is ready, before any answer
  // exists: a later lookup by class could land on an answer's look-alike element.
  var controls = null;

  function findControls() {
    if (controls) return controls;
    var chatView = document.querySelector('.view.view-chat');
    var found = {
      chatView: chatView,
      chatInner: chatView ? chatView.querySelector('.view-inner') : null,
      firstInner: document.querySelector('.view-inner'),
      main: document.getElementById('mainArea'),
      input: document.getElementById('composerInput'),
      send: document.querySelector('.composer .send'),
      primary: document.getElementById('sbPrimary'),
    };
    // While the document is still being parsed the controls may not all exist yet.
    if (document.readyState !== 'loading') controls = found;
    return found;
  }

  // The chat view's column while that view is shown, else the chat view itself.
  function chatHost() {
    var c = findControls();
    if (c.chatView && c.chatView.classList.contains('active')) return c.chatInner || c.chatView;
    return c.chatView || c.firstInner || c.main || null;
  }

  // The view, not its inner column, is the element that scrolls.
  function scrollToBottom(host) {
    if (!host) return;
    var scroller = host.closest('.view') || host;
    scroller.scrollTop = scroller.scrollHeight;
    host.scrollTop = host.scrollHeight;
  }

  function store() {
    return window.veskarConvos || null;
  }

  function currentConfig() {
    var s = window.veskarSettings;
    if (s && typeof s.currentConfig === 'function') {
      try {
        var c = s.currentConfig();
        if (c) return c;
      } catch (e) { /* settings unreadable: use the hosted default */ }
    }
    return { mode: 'cloud', ollama: { url: '', model: '' } };
  }

  // ---- Send button ----

  function sendButton() {
    return findControls().send;
  }

  function showSendState() {
    var btn = sendButton();
    if (!btn) return;
    btn.textContent = '▸ SEND ';
    var kbd = document.createElement('span');
    kbd.className = 'kbd';
    kbd.textContent = '↵';
    btn.appendChild(kbd);
    btn.title = 'Send (Enter)';
    btn.classList.remove('is-stopping');
  }

  function showStopState() {
    var btn = sendButton();
    if (!btn) return;
    btn.textContent = '■ STOP';
    btn.classList.add('is-stopping');
    btn.title = 'Stop generation';
  }

  // ---- Banners ----

  // The banner this script placed, if any: it removes its own, never an element of an
  // answer that happens to share the class.
  var currentBanner = null;

  function removeBanners() {
    if (currentBanner) currentBanner.remove();
    currentBanner = null;
  }

  function placeBanner(banner) {
    var host = chatHost();
    if (!host) return;
    removeBanners();
    host.appendChild(banner);
    currentBanner = banner;
    if (typeof banner.scrollIntoView === 'function') {
      banner.scrollIntoView({ behavior: 'smooth', block: 'end' });
    }
  }

  function showErrorBanner(message) {
    var banner = document.createElement('div');
    banner.className = 'answer-block veskar-error veskar-error-banner';
    banner.textContent = '⚠ chat error: ' + message;
    placeBanner(banner);
  }

  function showSignInNotice() {
    if (typeof window.veskarAuthOnGated === 'function') {
      try { window.veskarAuthOnGated(); } catch (e) { /* the notice still shows */ }
    }
    var banner = document.createElement('div');
    banner.className = 'answer-block veskar-error veskar-sign-in-notice';
    banner.appendChild(document.createTextNode(SIGN_IN_NOTICE + ' '));
    // Only a service with sign-in routes gets the link: without them /auth/login is a
    // dead end the desktop window cannot go back from.
    var auth = window.veskarAuth;
    if (auth && auth.sign_in_available === true) {
      var link = document.createElement('a');
      link.href = '/auth/login';
      link.textContent = 'Sign in with Discord';
      banner.appendChild(link);
    }
    placeBanner(banner);
  }

  // ---- Report action ----

  // Bubbles that already carry the action; an answer's own markup never counts.
  var reportedBubbles = new WeakSet();

  function attachReportAction(bubble, answerText, answerRef, questionText) {
    if (!bubble || reportedBubbles.has(bubble)) return;
    reportedBubbles.add(bubble);
    var btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'veskar-report-answer';
    btn.textContent = '⚑ report this answer';
    btn.addEventListener('click', function () {
      var report = window.veskarBugReport;
      if (!report || typeof report.open !== 'function') return;
      var title = { prefix: 'Bad answer: ', text: questionText || '', limit: TITLE_CHARS };
      report.open({
        prefillTitle: title.prefix + firstChars(title.text, title.limit),
        // What the title is cut from, so that the dialog can mask before it cuts.
        titleSource: title,
        prefillBody: "What's wrong with this answer?\n\n",
        answerRef: answerRef || '',
        answerText: answerText || '',
      });
    });
    bubble.appendChild(btn);
  }

  // ---- Replies ----

  // The hosted back end's refusal reaches the page as the relay's 502 with the
  // upstream status first in its text.
  var UPSTREAM_REFUSAL = /^upstream cloud \((401|403)\)/;

  function isHtmlReply(res) {
    return (res.headers.get('Content-Type') || '').toLowerCase().indexOf('text/html') >= 0;
  }

  async function readText(res) {
    try { return await res.text(); } catch (e) { return ''; }
  }

  // Only a refusal asks the user to sign in; an outage shows its own text instead.
  function isGatedOrBlocked(status, isHtml, body) {
    if (status === 401 || status === 403 || isHtml) return true;
    return status === 502 && UPSTREAM_REFUSAL.test(body || '');
  }

  function makeBubble(role) {
    var bubble = document.createElement('div');
    bubble.className = 'answer-block veskar-bubble veskar-bubble-' + role;
    return bubble;
  }

  function isAbort(err) {
    if (!err) return false;
    if (err.name === 'AbortError') return true;
    return /aborted/i.test(String(err.message || ''));
  }

  // ---- Streaming render ----
  //
  // A streamed answer is cut into segments as its lines arrive: Markdown runs that end at
  // a blank line outside a code fence or an open HTML block, fenced code blocks, and
  // tables. A finished segment is drawn once and kept. The open one is drawn as it grows:
  // a code block by appending its new lines as text, a table by rendering only its new
  // rows (under its own header) and moving them into the table already shown, any other
  // Markdown run by rendering it again. So even one long table or code block keeps up
  // with the stream, and the end of the answer draws only what was still open.
  //
  // Redrawing an open Markdown run is the one cost that grows with its length; those
  // redraws are held to twice the answer, so with each segment drawn once and the last
  // run drawn once more at the end, the renderer is handed at most four times the answer.

  var FENCE_LINE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
  var HTML_BLOCK_TAG = /<(\/?)(details|div|table|blockquote|ul|ol|dl|pre|section|figure)\b[^>]*>/gi;
  var TABLE_DELIMITER = /^ {0,3}\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;
  // A line that opens a block of its own, which no table row can be.
  var BLOCK_START = /^ {0,3}(#{1,6}(\s|$)|>|[-*+]\s|\d{1,9}[.)]\s|`{3,}|~{3,}|<)/;
  var TAIL_REDRAW_SHARE = 2;

  function tableCells(line) {
    var t = line.trim().replace(/^\|/, '').replace(/\\\|/g, '  ');
    if (/[^\\]\|$/.test(t) || t === '|') t = t.slice(0, -1);
    return t.split('|').length;
  }

  function StreamView(target) {
    this.target = target;
    this.segments = []; // closed segments waiting to be drawn, in order
    this.open = { kind: 'md', start: 0 }; // the segment the stream is writing into
    this.scanPos = 0; // where the scanner reads the next line
    this.fence = null; // an open code fence inside a Markdown run: { mark, size }
    this.depth = 0; // HTML blocks left open
    this.prevLine = null; // the last complete line: { start, text }
    this.drawn = null; // how far the open segment is drawn: { end, nodes | code | body }
    this.tailSpent = 0; // characters spent redrawing open Markdown runs
  }

  // Ends the open segment at `pos` and opens `next` there.
  StreamView.prototype.cut = function (pos, next) {
    var seg = this.open;
    seg.end = pos;
    if (pos > seg.start || seg.kind !== 'md') this.segments.push(seg);
    next.start = pos;
    this.open = next;
  };

  // Reads the complete lines that arrived since the last call (and, at the end of the
  // answer, the last line without its line break); cost in proportion to them.
  StreamView.prototype.scan = function (text, final) {
    for (;;) {
      var nl = text.indexOf('\n', this.scanPos);
      if (nl < 0) {
        if (!final || this.scanPos >= text.length) return;
        nl = text.length;
      }
      var lineStart = this.scanPos;
      var line = text.slice(lineStart, nl).replace(/\r$/, '');
      this.scanPos = nl + 1;
      this.scanLine(text, line, lineStart, Math.min(nl + 1, text.length));
      this.prevLine = { start: lineStart, text: line };
    }
  };

  StreamView.prototype.scanLine = function (text, line, lineStart, lineEnd) {
    var seg = this.open;
    var fence = FENCE_LINE.exec(line);
    if (seg.kind === 'code') {
      if (fence && fence[2][0] === seg.mark && fence[2].length >= seg.size &&
          fence[3].trim() === '') {
        seg.bodyEnd = lineStart;
        this.cut(lineEnd, { kind: 'md' });
      } else {
        seg.bodyEnd = lineEnd;
      }
      return;
    }
    if (seg.kind === 'table') {
      if (line.trim() !== '' && line.indexOf('|') >= 0 && !BLOCK_START.test(line)) {
        seg.rowsEnd = lineEnd;
        return;
      }
      this.cut(lineStart, { kind: 'md' });
      seg = this.open;
    }
    if (this.fence) {
      if (fence && fence[2][0] === this.fence.mark && fence[2].length >= this.fence.size &&
          fence[3].trim() === '') {
        this.fence = null;
      }
      return;
    }
    var opensFence = fence && !(fence[2][0] === '`' && fence[3].indexOf('`') >= 0);
    if (opensFence) {
      // A fence at the margin ends whatever block came before it; an indented one may
      // belong to a list item, so it stays inside its Markdown run.
      if (fence[1] === '' && this.depth === 0) {
        this.cut(lineStart, { kind: 'code', mark: fence[2][0], size: fence[2].length,
          info: fence[3].trim(), bodyStart: lineEnd, bodyEnd: lineEnd });
      } else {
        this.fence = { mark: fence[2][0], size: fence[2].length };
      }
      return;
    }
    if (line.trim() === '') {
      if (this.depth === 0) this.cut(lineStart, { kind: 'md' });
      return;
    }
    HTML_BLOCK_TAG.lastIndex = 0;
    var tag;
    while ((tag = HTML_BLOCK_TAG.exec(line))) {
      this.depth = Math.max(0, this.depth + (tag[1] ? -1 : 1));
    }
    // A table whose header line opens its block at the margin (an indented one may belong
    // to a list item): the rest of the run before it is blank.
    var head = this.prevLine;
    if (this.depth === 0 && head && head.start >= seg.start && /^\S/.test(head.text) &&
        TABLE_DELIMITER.test(line) &&
        line.indexOf('|') >= 0 && head.text.indexOf('|') >= 0 && !BLOCK_START.test(head.text) &&
        text.slice(seg.start, head.start).trim() === '' &&
        tableCells(head.text) === tableCells(line)) {
      this.cut(head.start, { kind: 'table', head: text.slice(head.start, lineEnd),
        rowsStart: lineEnd, rowsEnd: lineEnd });
    }
  };

  function detailsIn(nodes) {
    var out = [];
    nodes.forEach(function (n) {
      if (n.nodeType !== 1) return;
      if (n.nodeName.toLowerCase() === 'details') out.push(n);
      Array.prototype.push.apply(out, n.querySelectorAll('details'));
    });
    return out;
  }

  // Appends sanitised markup and returns the nodes it became. A template's content is
  // inert until it is moved into the page.
  function appendHtml(target, html) {
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    var nodes = Array.prototype.slice.call(tpl.content.childNodes);
    target.appendChild(tpl.content);
    return nodes;
  }

  function removeNodes(nodes) {
    nodes.forEach(function (n) {
      if (n.parentNode) n.parentNode.removeChild(n);
    });
  }

  function firstElement(nodes, name) {
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      if (n.nodeType !== 1) continue;
      if (n.nodeName.toLowerCase() === name) return n;
      var inner = n.querySelector(name);
      if (inner) return inner;
    }
    return null;
  }

  // Draws a code block's lines up to `end`: the block itself the first time (through the
  // renderer, so its language tag passes the sanitiser's rule), then each new line as text.
  StreamView.prototype.drawCode = function (text, seg, end) {
    var d = this.drawn;
    if (!d) {
      var nodes = appendHtml(this.target, renderMarkdown(seg.mark.repeat(seg.size) + seg.info +
        '\n' + seg.mark.repeat(seg.size)));
      var code = firstElement(nodes, 'code');
      if (!code) {
        removeNodes(nodes);
        return false;
      }
      code.textContent = '';
      d = this.drawn = { end: seg.bodyStart, code: code, nodes: nodes };
    }
    if (end > d.end) {
      d.code.appendChild(document.createTextNode(text.slice(d.end, end)));
      d.end = end;
    }
    return true;
  };

  // Draws a table's rows up to `end`: each time only the new rows, rendered under the
  // table's own header, then moved into the table on screen.
  StreamView.prototype.drawTable = function (text, seg, end) {
    var d = this.drawn;
    if (!d) {
      var nodes = appendHtml(this.target, renderMarkdown(seg.head + text.slice(seg.rowsStart, end)));
      var table = firstElement(nodes, 'table');
      if (!table) {
        // The renderer did not take it for a table: it is a Markdown run after all.
        removeNodes(nodes);
        seg.kind = 'md';
        return false;
      }
      var body = table.querySelector('tbody');
      if (!body) {
        body = document.createElement('tbody');
        table.appendChild(body);
      }
      this.drawn = { end: end, body: body, nodes: nodes };
      return true;
    }
    if (end > d.end) {
      var tpl = document.createElement('template');
      tpl.innerHTML = renderMarkdown(seg.head + text.slice(d.end, end));
      var rows = tpl.content.querySelector('tbody');
      if (rows) d.body.append.apply(d.body, Array.prototype.slice.call(rows.childNodes));
      d.end = end;
    }
    return true;
  };

  // Draws a Markdown run again from its start, keeping the sections the reader opened.
  StreamView.prototype.drawRun = function (text, start, end) {
    var d = this.drawn;
    var openNow = d ? detailsIn(d.nodes).map(function (x) { return x.open; }) : [];
    if (d) removeNodes(d.nodes);
    var nodes = appendHtml(this.target, renderMarkdown(text.slice(start, end)));
    detailsIn(nodes).forEach(function (x, i) {
      if (openNow[i]) x.open = true;
    });
    this.drawn = { end: end, nodes: nodes };
  };

  // Draws a closed segment whole, from where its draws while open left off. A Markdown run
  // already drawn to its end is left as it is.
  StreamView.prototype.drawClosed = function (text, seg) {
    if (seg.kind === 'code' && this.drawCode(text, seg, seg.bodyEnd)) return;
    if (seg.kind === 'table' && this.drawTable(text, seg, seg.rowsEnd)) return;
    // Closed Markdown runs side by side go to the renderer as one text.
    var end = seg.end;
    while (this.segments.length && this.segments[0].kind === 'md') {
      end = this.segments.shift().end;
    }
    if (this.drawn && this.drawn.end === end) return;
    this.drawRun(text, seg.start, end);
  };

  StreamView.prototype.update = function (text, final) {
    if (!librariesLoaded()) {
      this.target.textContent = text;
      return;
    }
    this.scan(text, final);
    if (final) this.cut(text.length, { kind: 'md' });
    // Only the first of them can have been drawn in part: it was the open one.
    while (this.segments.length) {
      this.drawClosed(text, this.segments.shift());
      this.drawn = null;
    }
    if (final) return;
    var open = this.open;
    if (open.kind === 'code' && this.drawCode(text, open, open.bodyEnd)) return;
    if (open.kind === 'table' && this.drawTable(text, open, open.rowsEnd)) return;
    var size = text.length - open.start;
    if (size <= 0 || (this.drawn && this.drawn.end === text.length)) return;
    if (this.tailSpent + size > TAIL_REDRAW_SHARE * text.length) return;
    this.tailSpent += size;
    this.drawRun(text, open.start, text.length);
  };

  // The last draw of an answer: what was still open, and nothing drawn before it.
  StreamView.prototype.finish = function (text) {
    this.update(text, true);
  };

  // ---- Send ----

  var inflight = null; // the running turn; null when idle

  // The final render of a turn draws the whole text; a timer that fires after it has
  // nothing left to show.
  function scheduleRender(turn) {
    if (turn.renderPending) return;
    turn.renderPending = true;
    setTimeout(function () {
      turn.renderPending = false;
      if (turn.finished) return;
      turn.view.update(turn.text);
      scrollToBottom(turn.host);
    }, RENDER_DELAY_MS);
  }

  function buildHeaders() {
    var headers = { 'Content-Type': 'application/json' };
    var cfg = currentConfig();
    var ollama = cfg.ollama || {};
    if (cfg.mode === 'ollama') {
      headers['X-Inference-Mode'] = 'ollama';
      if (ollama.url) headers['X-Ollama-URL'] = ollama.url;
      if (ollama.model) headers['X-Ollama-Model'] = ollama.model;
    }
    return { headers: headers, mode: cfg.mode || 'cloud', model: ollama.model || '' };
  }

  async function send(text) {
    if (typeof text !== 'string' || text === '') return;
    if (inflight) return;
    if (typeof window.veskarAuthCanSend === 'function' && !window.veskarAuthCanSend()) {
      return;
    }

    removeBanners();
    var host = chatHost();
    if (!host) {
      console.log('veskar: no host found for chat bubble');
      return;
    }
    var userBubble = makeBubble('user');
    var asked = document.createElement('div');
    asked.className = 'q-asked';
    asked.textContent = '▸ ' + text;
    userBubble.appendChild(asked);
    host.appendChild(userBubble);

    var bubble = makeBubble('assistant');
    var target = document.createElement('div');
    target.className = 'answer-content';
    target.textContent = '⏳ thinking…';
    bubble.appendChild(target);
    host.appendChild(bubble);

    var turn = {
      controller: new AbortController(), host: host, bubble: bubble, target: target,
      text: '', gotContent: false, note: null, ids: null, outcome: 'complete',
      streamError: '', view: new StreamView(target), renderPending: false, finished: false,
      notice: null, question: text,
    };
    inflight = turn; // set before the first await: a second Enter is ignored
    showStopState();
    scrollToBottom(host);

    var convos = store();
    try {
      if (convos && typeof convos.startMessage === 'function') {
        try {
          turn.ids = await convos.startMessage(text);
        } catch (e) {
          console.warn('veskar: persistence startMessage failed', e);
        }
      }
      var req = buildHeaders();
      console.log('veskar: POST /chat', { mode: req.mode, model: req.model,
        question: firstChars(text, LOG_CHARS) });
      var res = await fetch('/chat', {
        method: 'POST',
        headers: req.headers,
        body: JSON.stringify({ messages: [{ role: 'user', content: text }], stream: true }),
        signal: turn.controller.signal,
      });
      var html = isHtmlReply(res);
      if (!res.ok || !res.body || html) {
        var body = await readText(res);
        if (isGatedOrBlocked(res.status, html, body)) {
          turn.outcome = 'refused';
          turn.notice = { kind: 'refused', text: SIGN_IN_NOTICE };
          showSignInNotice();
          bubble.remove();
          return;
        }
        var msg = 'chat ' + res.status + ' ' + res.statusText;
        if (body) msg += ': ' + body.slice(0, BODY_CHARS);
        throw new Error(msg);
      }
      await readStream(res.body.getReader(), turn, convos);
    } catch (err) {
      var aid = turn.ids && turn.ids.assistantMessageId;
      if (isAbort(err)) {
        turn.outcome = 'aborted';
        console.log('veskar: stream aborted by user');
        if (!turn.gotContent) target.textContent = '⏹ stopped';
      } else {
        turn.outcome = 'failed';
        var message = err && err.message ? err.message : String(err);
        console.error('veskar: chat failed', err);
        window.veskar.lastError = err;
        showErrorBanner(message);
        // Nothing arrived: the note replaces the placeholder instead of following it.
        if (!turn.gotContent) target.textContent = '';
        turn.note = failureNote(message, turn.gotContent);
        target.appendChild(turn.note);
        // Stored with the answer, so a replay shows the same note.
        turn.notice = { kind: 'error', text: errorNoteText(message) };
        if (err instanceof StreamError) turn.streamError = message.trim();
      }
      if (convos && typeof convos.abortMessage === 'function' && aid) {
        try {
          await convos.abortMessage(aid, turn.notice);
        } catch (e) { /* chat goes on unstored */ }
      }
    } finally {
      endTurn(turn, text, convos);
    }
  }

  function errorNoteText(message) {
    return '[error: ' + String(message).trim() + ']';
  }

  // The red note after an answer that failed; also drawn when a stored turn is replayed.
  function failureNote(message, afterContent) {
    var note = document.createElement('span');
    note.className = 'veskar-error-note';
    if (afterContent) note.appendChild(document.createElement('br'));
    note.appendChild(document.createTextNode(errorNoteText(message)));
    return note;
  }

  // What a stored turn's notice looks like on replay, as the live turn showed it.
  function drawNotice(target, notice, afterContent) {
    if (!target || !notice || typeof notice.text !== 'string') return;
    if (notice.kind === 'error') {
      var note = document.createElement('span');
      note.className = 'veskar-error-note';
      if (afterContent) note.appendChild(document.createElement('br'));
      note.appendChild(document.createTextNode(notice.text));
      target.appendChild(note);
    } else if (notice.kind === 'refused') {
      var refusal = document.createElement('div');
      refusal.className = 'veskar-turn-refused';
      refusal.textContent = notice.text;
      target.appendChild(refusal);
    } else if (!afterContent) {
      target.appendChild(document.createTextNode(notice.text));
    }
  }

  // A failure the service reported inside the stream, which the player can report.
  function StreamError(message) {
    this.name = 'StreamError';
    this.message = message;
  }
  StreamError.prototype = Object.create(Error.prototype);
  StreamError.prototype.constructor = StreamError;

  function streamErrorMessage(error) {
    if (typeof error === 'string' && error) return error;
    if (error && typeof error.message === 'string' && error.message) return error.message;
    return 'the answer failed';
  }

  async function readStream(reader, turn, convos) {
    var decoder = new TextDecoder('utf-8');
    var buffer = '';
    var aid = turn.ids && turn.ids.assistantMessageId;
    for (;;) {
      var chunk = await reader.read();
      if (chunk.done) break; // a partial frame left in the buffer is dropped
      buffer += decoder.decode(chunk.value, { stream: true });
      var cut;
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        var frame = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 2);
        var lines = frame.split('\n');
        for (var i = 0; i < lines.length; i++) {
          if (lines[i].indexOf('data:') !== 0) continue;
          var payload = lines[i].slice(5).trim();
          if (payload === '[DONE]') {
            try { reader.cancel(); } catch (e) { /* already closed */ }
            return;
          }
          var piece;
          var obj;
          try {
            obj = JSON.parse(payload);
            piece = obj && obj.choices && obj.choices[0] && obj.choices[0].delta &&
              obj.choices[0].delta.content;
          } catch (e) {
            continue;
          }
          // An error frame: the answer failed after the stream had begun.
          if (obj && obj.error) {
            try { reader.cancel(); } catch (e) { /* already closed */ }
            throw new StreamError(streamErrorMessage(obj.error));
          }
          if (typeof piece !== 'string' || piece === '') continue;
          if (!turn.gotContent) {
            turn.gotContent = true;
            turn.target.textContent = '';
          }
          turn.text += piece;
          scheduleRender(turn);
          if (convos && typeof convos.appendDelta === 'function' && aid) {
            try { convos.appendDelta(aid, piece); } catch (e) { /* unstored */ }
          }
        }
      }
    }
  }

  function endTurn(turn, question, convos) {
    turn.finished = true;
    // A stop already made the page idle; a newer turn may be running by now.
    if (inflight === turn) {
      inflight = null;
      showSendState();
    }
    if (!inflight) showComposerNote('');
    if (turn.gotContent) {
      // Only what was still open is drawn now; the note goes back after it.
      if (turn.note) turn.note.remove();
      turn.view.finish(turn.text);
      if (turn.note) turn.target.appendChild(turn.note);
      if (turn.bubble.isConnected) {
        attachReportAction(turn.bubble, turn.text,
          turn.ids ? turn.ids.assistantMessageId : '', question);
      }
    } else if (turn.outcome === 'complete') {
      turn.target.textContent = NO_ANSWER;
      turn.notice = { kind: 'empty', text: NO_ANSWER };
    }
    if (!turn.gotContent && turn.streamError && turn.bubble.isConnected) {
      attachReportAction(turn.bubble, '[error: ' + turn.streamError + ']',
        turn.ids ? turn.ids.assistantMessageId : '', question);
    }
    var aid = turn.ids && turn.ids.assistantMessageId;
    if (convos && typeof convos.finishMessage === 'function' && aid) {
      var notice = turn.outcome === 'failed' ? null : turn.notice;
      Promise.resolve().then(function () { return convos.finishMessage(aid, notice); })
        .catch(function () { /* unstored */ });
    }
  }

  function abortInflight() {
    var turn = inflight;
    if (!turn) return;
    inflight = null;
    showSendState();
    showComposerNote('');
    try { turn.controller.abort(); } catch (e) { /* already ended */ }
  }

  function newConversation() {
    var c = findControls();
    // Only the hosts' own children: an answer's inner elements are never bubbles.
    [chatHost(), c.chatInner, c.chatView].forEach(function (host) {
      if (!host) return;
      Array.prototype.slice.call(host.children).forEach(function (el) {
        if (el.classList.contains('veskar-bubble') || el.classList.contains('veskar-error')) {
          el.remove();
        }
      });
    });
    removeBanners();
    abortInflight();
    var convos = store();
    if (convos) {
      try {
        if (typeof convos.newConversation === 'function') convos.newConversation();
        if (typeof convos.refreshSidebar === 'function') convos.refreshSidebar();
      } catch (e) { /* the chat view is clear either way */ }
    }
    var input = c.input;
    if (input) {
      input.value = '';
      input.focus();
    }
  }

  window.veskar = {
    send: send,
    newConversation: newConversation,
    abortInflight: abortInflight,
    renderMarkdown: renderMarkdown,
    attachReportAction: attachReportAction,
    _chatHost: chatHost,
    _renderInto: renderInto,
    _drawNotice: drawNotice,
    _tinyMathToUnicode: tinyMathToUnicode,
    lastError: null,
  };

  // ---- Wiring ----

  var composerNote = null;

  // Says under the composer why a question was not sent; empty clears it.
  function showComposerNote(message) {
    var input = findControls().input;
    if (!composerNote) {
      if (!message || !input) return;
      var composer = input.closest('.composer') || input.parentNode;
      composerNote = document.createElement('div');
      composerNote.id = 'veskarComposerNote';
      composerNote.className = 'veskar-composer-note';
      composerNote.setAttribute('role', 'status');
      composer.parentNode.insertBefore(composerNote, composer);
    }
    composerNote.textContent = message || '';
    composerNote.hidden = !message;
  }

  // The composer is emptied only once the question is on its way; a question that is not
  // sent stays, with the reason beside it (the sign-in prompt is the gate's own).
  function submitComposer(input) {
    var text = input.value.trim();
    if (!text) return;
    if (inflight) {
      showComposerNote(BUSY_NOTE);
      return;
    }
    send(text); // runs up to its first wait at once: a started turn is in flight now
    if (inflight && inflight.question === text) {
      input.value = '';
      showComposerNote('');
    }
  }

  function wire() {
    var c = findControls();
    var input = c.input;
    var btn = c.send;
    if (input) {
      input.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
        e.preventDefault();
        submitComposer(input);
      });
    }
    if (btn) {
      btn.type = 'button';
      btn.addEventListener('click', function (e) {
        e.preventDefault();
        if (inflight) abortInflight();
        else if (input) submitComposer(input);
      });
    }
    var primary = c.primary;
    if (primary) {
      primary.type = 'button';
      primary.addEventListener('click', function () { newConversation(); });
    }
    document.addEventListener('keydown', function (e) {
      if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        newConversation();
      }
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();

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
    return sanitizeAnswer(window.marked.parse(tinyMathToUnicode(text)));
  }

  function sanitizeAnswer(html) {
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
      // A title is one line: the question's lines are joined with a blank.
      var question = String(questionText || '').replace(/\s*[\r\n]+\s*/g, ' ');
      var title = { prefix: 'Bad answer: ', text: question, limit: TITLE_CHARS };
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
  // A streamed answer is drawn block by block. Marked's own lexer reads the part that is
  // not drawn for good yet (the open tail); every block it finds followed by another block
  // has really ended, so it is drawn once and kept. Only complete lines are read for that,
  // since a line still arriving may yet turn into anything. The block still open is drawn
  // as it grows: a fenced code block by appending its new lines as text, a table by
  // rendering only its new rows (under its own header) and moving them into the table on
  // screen, a list by rendering only its new items and redrawing only the last one; any
  // other block by rendering it again. Each step of a growing block asks the lexer about
  // the new lines alone, so even one long table, code block or list keeps up with the
  // stream, and the end of the answer draws only what was still open.
  //
  // Drawn this way the answer is what one render of its whole text gives, with one
  // exception: a reference definition ([1]: https://...) changes links anywhere in the
  // text, so an answer holding one is drawn whole once at its end.
  //
  // Redrawing an open block of the last kind is the one cost that grows with its length;
  // those redraws are held to twice the answer.

  var TAIL_REDRAW_SHARE = 2;
  // Block-level HTML elements: one left open by an HTML block holds the blocks after it
  // (a details section around paragraphs), so no block ends before it closes.
  var HTML_BLOCK_TAG = /<(\/?)(details|div|table|blockquote|ul|ol|dl|pre|section|figure)\b[^>]*>/gi;
  var FENCE_START = /^ {0,3}(`{3,}|~{3,})/;
  // Follows the lines read with a fenced code block: a paragraph when the block has closed
  // before it, more code while it is still open.
  var FENCE_PROBE = 'x\n';

  function blockTokens(text) {
    var lexer = new window.marked.Lexer();
    var tokens = lexer.blockTokens(text, []);
    return { tokens: tokens, refs: Object.keys(lexer.tokens.links || {}).length > 0 };
  }

  // The blocks of `text` from `from` to `to` with their places in it. A reference definition
  // leaves no block behind; it is stepped over. Stops where a block's text is not found at
  // its place, so a place is never guessed.
  function placeBlocks(text, from, to) {
    var lexed = blockTokens(text.slice(from, to));
    var out = [];
    var pos = from;
    var probe = null;
    for (var i = 0; i < lexed.tokens.length; i++) {
      var raw = lexed.tokens[i].raw;
      while (!text.startsWith(raw, pos) && pos < to) {
        if (!probe) probe = new window.marked.Lexer();
        var def = probe.tokenizer.def(text.slice(pos, to));
        if (!def || !def.raw) break;
        pos += def.raw.length;
      }
      if (!text.startsWith(raw, pos)) break;
      out.push({ token: lexed.tokens[i], start: pos, end: pos + raw.length });
      pos += raw.length;
    }
    return { blocks: out, refs: lexed.refs };
  }

  function htmlDepth(depth, token) {
    if (token.type !== 'html') return depth;
    HTML_BLOCK_TAG.lastIndex = 0;
    var tag;
    while ((tag = HTML_BLOCK_TAG.exec(token.raw))) depth = Math.max(0, depth + (tag[1] ? -1 : 1));
    return depth;
  }

  function firstLine(raw) {
    var nl = raw.indexOf('\n');
    return nl < 0 ? null : raw.slice(0, nl + 1);
  }

  // Sanitised markup of a list whose items are drawn loose, as the whole list is.
  function renderLooseList(text) {
    var tokens = window.marked.lexer(tinyMathToUnicode(text));
    var list = tokens[0];
    if (list && list.type === 'list') {
      list.loose = true;
      list.items.forEach(function (item) { item.loose = true; });
    }
    return sanitizeAnswer(window.marked.parser(tokens));
  }

  function detailsIn(nodes) {
    var out = [];
    nodes.forEach(function (n) {
      if (n.nodeType !== 1) return;
      if (n.nodeName.toLowerCase() === 'details') out.push(n);
      Array.prototype.push.apply(out, n.querySelectorAll('details'));
    });
    return out;
  }

  // Parses sanitised markup into inert nodes. A template's content is inert until it is
  // moved into the page.
  function parseHtml(html) {
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  }

  // Appends sanitised markup and returns the nodes it became.
  function appendHtml(target, html, before) {
    var content = parseHtml(html);
    var nodes = Array.prototype.slice.call(content.childNodes);
    target.insertBefore(content, before || null);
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

  // Moves the children of `from` to the end of `to` (or before `before`), leaving out the
  // line break a rendered list or table body starts with; returns them.
  function moveChildren(from, to, skipFirstBreak, before) {
    var nodes = Array.prototype.slice.call(from.childNodes);
    if (skipFirstBreak && nodes.length && nodes[0].nodeType === 3 && !nodes[0].data.trim()) {
      nodes.shift();
    }
    nodes.forEach(function (n) { to.insertBefore(n, before || null); });
    return nodes;
  }

  function StreamView(target) {
    this.target = target;
    this.done = 0; // the text before it is drawn for good
    this.drawn = null; // how the open part is drawn now: { nodes, end, ... }
    this.grow = null; // the open block when it is drawn as it grows: code, table or list
    this.refs = false; // the answer holds a reference definition
    this.tailSpent = 0; // characters spent redrawing open blocks
    this.noGrowAt = -1; // where a block could not be followed as it grew
    this.finished = false;
  }

  // Every read of the text goes through here: a reference definition any read finds, even
  // one a growing block's step steps over, means the answer is drawn whole at its end.
  StreamView.prototype.read = function (text, from, to) {
    var read = placeBlocks(text, from, to);
    if (read.refs) this.refs = true;
    return read;
  };

  StreamView.prototype.clearDrawn = function () {
    if (this.drawn) removeNodes(this.drawn.nodes);
    if (this.grow && this.grow.open) removeNodes(this.grow.open);
    this.drawn = null;
    this.grow = null;
  };

  // Draws text[done, end) for good. What the open part showed goes, unless it was drawn
  // from exactly that text already.
  StreamView.prototype.settle = function (text, end) {
    if (end <= this.done) return;
    var d = this.drawn;
    if (!(d && d.run && d.end === end)) {
      // Sections the reader opened in the open part stay open.
      var openNow = d && d.run ? detailsIn(d.nodes).map(function (x) { return x.open; }) : [];
      this.clearDrawn();
      var nodes = appendHtml(this.target, renderMarkdown(text.slice(this.done, end)));
      detailsIn(nodes).forEach(function (x, i) {
        if (openNow[i]) x.open = true;
      });
    }
    this.drawn = null;
    this.grow = null;
    this.done = end;
  };

  // Draws the open part again from its start, keeping the sections the reader opened.
  StreamView.prototype.drawRun = function (text, end) {
    var d = this.drawn;
    var openNow = d ? detailsIn(d.nodes).map(function (x) { return x.open; }) : [];
    this.clearDrawn();
    var nodes = appendHtml(this.target, renderMarkdown(text.slice(this.done, end)));
    detailsIn(nodes).forEach(function (x, i) {
      if (openNow[i]) x.open = true;
    });
    this.drawn = { nodes: nodes, end: end, run: true };
  };

  // Starts drawing the open block `b` as it grows, when it is of a kind that can be.
  StreamView.prototype.startGrowing = function (text, b) {
    var t = b.token;
    var head = firstLine(t.raw);
    if (t.type === 'code' && head && FENCE_START.test(head)) {
      var fence = FENCE_START.exec(head)[1];
      var nodes = appendHtml(this.target, renderMarkdown(head + fence + '\n'));
      var code = firstElement(nodes, 'code');
      if (!code) { removeNodes(nodes); return false; }
      code.textContent = '';
      this.clearDrawn();
      this.drawn = { nodes: nodes };
      this.grow = { kind: 'code', head: head, pos: b.start + head.length, code: code };
      return true;
    }
    if (t.type === 'table') {
      var second = head && firstLine(t.raw.slice(head.length));
      if (!second) return false;
      head += second;
      var tnodes = appendHtml(this.target, renderMarkdown(head));
      var table = firstElement(tnodes, 'table');
      if (!table) { removeNodes(tnodes); return false; }
      this.clearDrawn();
      this.drawn = { nodes: tnodes };
      this.grow = { kind: 'table', head: head, pos: b.start + head.length, table: table, body: null };
      return true;
    }
    if (t.type === 'list') {
      var lnodes = appendHtml(this.target, renderMarkdown(t.raw));
      var list = firstElement(lnodes, t.ordered ? 'ol' : 'ul');
      if (!list) { removeNodes(lnodes); return false; }
      this.clearDrawn();
      this.drawn = { nodes: lnodes };
      // Every item is taken as open at first; the next step keeps those that have ended.
      this.grow = { kind: 'list', pos: b.start, list: list, loose: !!t.loose, open: [],
        ordered: !!t.ordered };
      Array.prototype.slice.call(list.childNodes).forEach(function (n, i) {
        if (i > 0 || n.nodeType !== 3) this.grow.open.push(n);
      }, this);
      return true;
    }
    return false;
  };

  // Draws the complete lines up to `limit` of the block that grows. Returns where the text
  // after the block starts once the block has ended, else -1.
  StreamView.prototype.growCode = function (text, limit, final) {
    var g = this.grow;
    var lines = text.slice(g.pos, limit);
    if (final && lines && lines[lines.length - 1] !== '\n') lines += '\n';
    var probe = g.head + lines + FENCE_PROBE;
    var read = this.read(probe, 0, probe.length);
    var first = read.blocks[0];
    if (!first || first.token.type !== 'code') return this.abandon();
    var closed = read.blocks.length > 1;
    var body;
    if (closed) {
      // The lines of the block, less its closing fence line.
      var inner = first.token.raw.slice(g.head.length).replace(/\n$/, '');
      body = inner.split('\n').length > 1 ? first.token.text + '\n' : '';
    } else {
      body = first.token.text.slice(0, -1); // the probe's line goes
    }
    if (body) g.code.appendChild(document.createTextNode(body));
    if (!closed && !final) {
      g.pos = limit;
      return -1;
    }
    // The renderer keeps no blank last line, and draws an empty block as one line break.
    var shown = g.code.textContent;
    if (shown === '') g.code.textContent = '\n';
    else if (shown.slice(-2) === '\n\n') g.code.textContent = shown.slice(0, -1);
    if (!closed) return text.length;
    return Math.min(text.length, g.pos + first.token.raw.length - g.head.length);
  };

  StreamView.prototype.growTable = function (text, limit, final) {
    var g = this.grow;
    var lines = text.slice(g.pos, limit);
    var window_ = g.head + lines;
    var read = this.read(window_, 0, window_.length);
    var first = read.blocks[0];
    if (!first || first.token.type !== 'table') return this.abandon();
    var rest = read.blocks.slice(1).filter(function (b) { return b.token.type !== 'space'; });
    var closed = rest.length > 0 || final;
    // Blank lines after the rows stay to be read again: without them a later line would
    // read as one more row.
    var rows = first.token.raw.slice(g.head.length).replace(/(\n[ \t]*)+$/, '\n');
    if (rows === '\n') rows = '';
    if (rows) {
      var body = parseHtml(renderMarkdown(g.head + rows)).querySelector('tbody');
      if (body) {
        if (!g.body) {
          g.body = document.createElement('tbody');
          g.table.appendChild(g.body);
        }
        moveChildren(body, g.body, false);
      }
    }
    if (!closed) {
      g.pos += rows.length;
      return -1;
    }
    return rest.length ? rest[0].start - g.head.length + g.pos : text.length;
  };

  StreamView.prototype.growList = function (text, limit, final) {
    var g = this.grow;
    var read = this.read(text, g.pos, limit);
    var first = read.blocks[0];
    if (!first || first.token.type !== 'list' || first.start !== g.pos) return this.abandon();
    var rest = read.blocks.slice(1).filter(function (b) { return b.token.type !== 'space'; });
    var closed = rest.length > 0 || final;
    var list = first.token;
    var count = closed ? list.items.length : list.items.length - 1;
    var ended = 0;
    for (var i = 0; i < count; i++) ended += list.items[i].raw.length;
    removeNodes(g.open);
    g.open = [];
    if (list.loose && !g.loose) {
      // A blank line made the list loose: the items drawn so far are drawn anew, once.
      if (g.pos > this.done) {
        var nodes = appendHtml(this.target, renderLooseList(text.slice(this.done, g.pos)));
        var el = firstElement(nodes, g.ordered ? 'ol' : 'ul');
        if (!el) {
          removeNodes(nodes);
          return this.abandon();
        }
        removeNodes(this.drawn.nodes);
        this.drawn = { nodes: nodes };
        g.list = el;
      }
      g.loose = true;
    }
    if (count > 0) {
      var chunk = text.slice(g.pos, g.pos + ended);
      var rendered = parseHtml(g.loose ? renderLooseList(chunk) : renderMarkdown(chunk))
        .firstElementChild;
      if (rendered) moveChildren(rendered, g.list, true);
    }
    g.pos += ended;
    if (!closed) {
      this.showOpenItem(text);
      return -1;
    }
    return rest.length ? rest[0].start : text.length;
  };

  // The list's last item, which may still grow, drawn from what has arrived of it.
  StreamView.prototype.showOpenItem = function (text) {
    var g = this.grow;
    removeNodes(g.open);
    g.open = [];
    var chunk = text.slice(g.pos);
    if (!chunk.trim()) return;
    var html = g.loose ? renderLooseList(chunk) : renderMarkdown(chunk);
    var content = parseHtml(html);
    var rendered = content.firstElementChild;
    var name = g.ordered ? 'OL' : 'UL';
    if (rendered && rendered.nodeName === name) {
      g.open = moveChildren(rendered, g.list, true);
      rendered.remove();
    }
    // Whatever else the text reads as for now follows the list.
    var after = g.list.nextSibling;
    var rest = Array.prototype.slice.call(content.childNodes).filter(function (n) {
      return n.nodeType !== 3 || n.data.trim();
    });
    rest.forEach(function (n) { g.list.parentNode.insertBefore(n, after); });
    g.open = g.open.concat(rest);
  };

  // The block could not be followed as it grows: it is drawn whole from now on.
  StreamView.prototype.abandon = function () {
    this.clearDrawn();
    this.noGrowAt = this.done;
    return -2;
  };

  StreamView.prototype.stepGrowing = function (text, limit, final) {
    var kind = this.grow.kind;
    if (kind === 'code') return this.growCode(text, limit, final);
    if (kind === 'table') return this.growTable(text, limit, final);
    if (kind === 'list') return this.growList(text, limit, final);
    return -2;
  };

  StreamView.prototype.update = function (text, final) {
    if (this.finished) return;
    if (!librariesLoaded()) {
      this.target.textContent = text;
      return;
    }
    if (text.indexOf('\r') >= 0) text = text.replace(/\r\n?/g, '\n');
    // Only complete lines say where a block ends; the last one counts at the end.
    var limit = final ? text.length : text.lastIndexOf('\n') + 1;
    for (var guard = 0; guard < 10000; guard++) {
      if (this.grow) {
        var ended = this.stepGrowing(text, limit, final);
        if (ended === -1) return; // the block grows on, drawn as far as it has come
        if (ended >= 0) {
          var g = this.grow;
          this.drawn = null;
          this.grow = null;
          if (g.kind === 'list') removeNodes(g.open);
          this.done = Math.max(this.done, ended);
          continue;
        }
        // Not followed after all: read again below, drawn whole.
      }
      if (limit <= this.done) break;
      var read = this.read(text, this.done, limit);
      var blocks = read.blocks;
      var last = -1;
      for (var i = 0; i < blocks.length; i++) {
        if (blocks[i].token.type !== 'space') last = i;
      }
      // A block followed by another has ended (at the end of the answer, every block has),
      // unless an HTML block left an element open around it. Each part is drawn by itself.
      var ends = final ? blocks.length : last;
      var depth = 0;
      var cuts = [];
      for (var j = 0; j < ends; j++) {
        var b = blocks[j];
        depth = htmlDepth(depth, b.token);
        if (depth > 0) continue;
        if (b.token.type === 'space' && cuts.length) cuts[cuts.length - 1] = b.end;
        else cuts.push(b.end);
      }
      for (var k = 0; k < cuts.length; k++) this.settle(text, cuts[k]);
      if (final) {
        // What the lexer could not place, or what an open element holds, is one last part.
        this.settle(text, text.length);
        break;
      }
      var open = last >= 0 ? blocks[last] : null;
      if (open && open.start === this.done && this.noGrowAt !== this.done &&
          this.startGrowing(text, open)) {
        continue;
      }
      break;
    }
    if (final) {
      this.finished = true;
      // A reference definition may change links anywhere before it.
      if (this.refs) renderInto(this.target, text);
      return;
    }
    if (this.grow) return;
    var size = text.length - this.done;
    if (size <= 0 || (this.drawn && this.drawn.run && this.drawn.end === text.length)) return;
    if (this.tailSpent + size > TAIL_REDRAW_SHARE * text.length) return;
    this.tailSpent += size;
    this.drawRun(text, text.length);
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
      drawTurn(turn, false);
      scrollToBottom(turn.host);
    }, RENDER_DELAY_MS);
  }

  // Draws the answer so far. A view that fails is given up for the turn: from then on the
  // answer is drawn by one render of its whole text, so a fault in it never costs the answer.
  function drawTurn(turn, final) {
    if (!turn.viewFailed) {
      try {
        if (final) turn.view.finish(turn.text);
        else turn.view.update(turn.text);
        return;
      } catch (e) {
        turn.viewFailed = true;
        console.error('veskar: streaming view failed', e);
      }
    }
    renderInto(turn.target, turn.text);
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
      notice: null, question: text, stored: null, viewFailed: false,
    };
    var settle;
    turn.over = new Promise(function (resolve) { settle = resolve; });
    unsettled.add(turn);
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
      try {
        endTurn(turn, text, convos);
      } finally {
        Promise.resolve(turn.stored).then(function () {
          unsettled.delete(turn);
          settle();
        });
      }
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

  // Every mode's stream ends with "data: [DONE]"; the service ends one without it only when
  // the answer failed on the way (the relay can no longer change the status by then).
  var CUT_OFF = 'the answer was cut off';

  async function readStream(reader, turn, convos) {
    var decoder = new TextDecoder('utf-8');
    var buffer = '';
    for (;;) {
      var chunk = await reader.read();
      if (chunk.done) {
        // A last frame without its closing blank line still counts when it ends the
        // answer; any other partial frame is dropped.
        buffer += decoder.decode();
        if (turn.controller.signal.aborted) {
          throw new DOMException('The answer was stopped.', 'AbortError');
        }
        if (/(^|\n)data:[ \t]*\[DONE\][ \t]*(\n|$)/.test(buffer)) {
          readFrame(buffer, turn, convos, reader);
          return;
        }
        throw new StreamError(CUT_OFF);
      }
      buffer += decoder.decode(chunk.value, { stream: true });
      var cut;
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        var frame = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 2);
        if (readFrame(frame, turn, convos, reader)) return;
      }
    }
  }

  // Handles one frame's lines; true once the answer has ended.
  function readFrame(frame, turn, convos, reader) {
    var aid = turn.ids && turn.ids.assistantMessageId;
    var lines = frame.split('\n');
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].indexOf('data:') !== 0) continue;
      var payload = lines[i].slice(5).trim();
      if (payload === '[DONE]') {
        try { reader.cancel(); } catch (e) { /* already closed */ }
        return true;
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
    return false;
  }

  function endTurn(turn, question, convos) {
    turn.finished = true;
    var aid = turn.ids && turn.ids.assistantMessageId;
    if (!turn.gotContent && turn.outcome === 'complete') {
      turn.notice = { kind: 'empty', text: NO_ANSWER };
    }
    // Stored before anything is drawn: no fault of the view may cost the stored answer.
    if (convos && typeof convos.finishMessage === 'function' && aid) {
      var notice = turn.outcome === 'failed' ? null : turn.notice;
      turn.stored = Promise.resolve().then(function () { return convos.finishMessage(aid, notice); })
        .catch(function () { /* unstored */ });
    }
    // A stop already made the page idle; a newer turn may be running by now.
    if (inflight === turn) {
      inflight = null;
      showSendState();
    }
    if (!inflight) showComposerNote('');
    if (turn.gotContent) {
      // Only what was still open is drawn now; the note goes back after it.
      if (turn.note) turn.note.remove();
      drawTurn(turn, true);
      if (turn.note) turn.target.appendChild(turn.note);
      if (turn.bubble.isConnected) {
        attachReportAction(turn.bubble, turn.text, aid || '', question);
      }
    } else if (turn.outcome === 'complete') {
      turn.target.textContent = NO_ANSWER;
    }
    if (!turn.gotContent && turn.streamError && turn.bubble.isConnected) {
      attachReportAction(turn.bubble, '[error: ' + turn.streamError + ']', aid || '', question);
    }
  }

  // Turns whose end has not been stored yet, each with the promise of its end.
  var unsettled = new Set();

  // Stops the send in flight. The promise settles once every turn that was running has
  // ended and its answer is stored (or failed to be), so a caller can read the store then.
  function abortInflight() {
    var turn = inflight;
    if (turn) {
      inflight = null;
      showSendState();
      showComposerNote('');
      try { turn.controller.abort(); } catch (e) { /* already ended */ }
    }
    return Promise.all(Array.from(unsettled, function (t) { return t.over; })).then(function () {});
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

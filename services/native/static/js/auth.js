// The sign-in state as the service reports it at /auth/me, the account block of the
// settings overlay, and the send gate the chat script asks before each question.
// Exposes window.veskarAuth (updated in place), veskarAuthCanSend and veskarAuthOnGated.
(function () {
  'use strict';

  var auth = {
    signed_in: false,
    is_tester: false,
    name: '',
    avatar: '',
    // Whether the service has sign-in routes: /auth/me answered, and not with 404. Until
    // then nothing on the page leads to /auth/login, which would be a dead end.
    sign_in_available: false,
  };
  window.veskarAuth = auth;

  function byId(id) { return document.getElementById(id); }

  function show(id, shown) {
    var el = byId(id);
    if (el) el.hidden = !shown;
  }

  // An avatar is only ever fetched from a secure origin or this machine.
  function safeImageURL(text) {
    try {
      var u = new URL(text, window.location.href);
      if (u.protocol === 'https:') return u.href;
      if (u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost' ||
          u.hostname === '[::1]')) {
        return u.href;
      }
    } catch (e) { /* not a URL */ }
    return '';
  }

  function initials(name) {
    var words = String(name).trim().split(/\s+/).filter(Boolean);
    if (!words.length) return '–';
    return words.slice(0, 2).map(function (w) { return Array.from(w)[0]; }).join('').toUpperCase();
  }

  function drawFooter() {
    var foot = document.querySelector('.sb-foot');
    if (!foot) return;
    var av = foot.querySelector('.av');
    var name = foot.querySelector('.name');
    var sub = foot.querySelector('.sub');
    var shownName = auth.signed_in ? (auth.name || 'Signed in') : 'Not signed in';
    if (name) name.textContent = shownName;
    if (av) av.textContent = auth.signed_in ? initials(auth.name) : '–';
    if (sub) {
      sub.textContent = !auth.signed_in ? 'SIGNED OUT' : (auth.is_tester ? 'TESTER' : 'NO TESTER ROLE');
    }
  }

  function draw() {
    var tester = auth.signed_in && auth.is_tester;
    var noRole = auth.signed_in && !auth.is_tester;
    show('auth-signed-out', !auth.signed_in);
    show('auth-signed-in', tester);
    show('auth-signed-in-norole', noRole);
    show('auth-signin', !auth.signed_in);
    show('auth-name', tester);
    show('auth-avatar', tester);
    show('auth-signout', auth.signed_in);
    show('auth-need-role', noRole);
    var name = byId('auth-name');
    if (name && auth.name) name.textContent = auth.name;
    var avatar = byId('auth-avatar');
    var src = auth.avatar ? safeImageURL(auth.avatar) : '';
    if (avatar && src) avatar.src = src;
    if (tester) show('auth-gate-prompt', false);
    var title = auth.sign_in_available ? '' : 'Sign-in is not set up on this server';
    ['auth-signin', 'auth-gate-signin'].forEach(function (id) {
      var el = byId(id);
      if (el) el.title = title;
    });
    drawFooter();
  }

  function revealPrompt() {
    var prompt = byId('auth-gate-prompt');
    if (!prompt) return;
    prompt.hidden = false;
    if (typeof prompt.scrollIntoView === 'function') {
      prompt.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }
  }

  function navigate(path) {
    window.location.replace(path);
  }

  function signIn() {
    if (auth.sign_in_available) navigate('/auth/login');
  }

  window.veskarAuthCanSend = function () {
    if (window.veskarAuthGateEnabled !== true) return true;
    if (auth.is_tester) return true;
    revealPrompt();
    return false;
  };

  window.veskarAuthOnGated = function () {
    revealPrompt();
  };

  function apply(data) {
    auth.signed_in = data.signed_in === true;
    auth.is_tester = data.is_tester === true;
    auth.name = typeof data.name === 'string' ? data.name : '';
    auth.avatar = typeof data.avatar === 'string' ? data.avatar : '';
  }

  // The state, the link flag and the drawing change together, once the reply is read.
  async function ask() {
    var available = false;
    var data = null;
    try {
      var res = await fetch('/auth/me', { headers: { Accept: 'application/json' } });
      available = res.status !== 404;
      data = res.ok ? await res.json() : {};
    } catch (e) {
      data = null; // unreachable or unreadable: the state stays as it was
    }
    auth.sign_in_available = available;
    if (data && typeof data === 'object') apply(data);
    draw();
  }

  function start() {
    var signin = byId('auth-signin');
    if (signin) signin.addEventListener('click', function (e) {
      e.preventDefault();
      signIn();
    });
    var signout = byId('auth-signout');
    if (signout) signout.addEventListener('click', function (e) {
      e.preventDefault();
      navigate('/auth/logout');
    });
    var prompt = byId('auth-gate-prompt');
    var gateButton = prompt && prompt.querySelector('button, a');
    if (gateButton) gateButton.addEventListener('click', function (e) {
      e.preventDefault();
      signIn();
    });
    draw();
    ask();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

// The bug-report dialog: a general report from the sidebar's "Report a bug" button, or a
// report on one answer from the chat's report action, filed through POST /api/bug-report
// as an issue on the project's public tracker. An answer report may carry the active
// conversation's transcript, with long numbers and ids masked on request.
// Exposes window.veskarBugReport.
(function () {
  'use strict';

  var CLOSE_AFTER_MS = 2500;
  // Ids in UUID form first, so their digit runs are not masked piecemeal.
  var MASKS = [[/[0-9a-f]{8}-[0-9a-f-]{27}/gi, '<id>'], [/[0-9]{4,}/g, '####']];

  var TEXT = {
    noTitle: 'Please add a short summary.',
    sending: 'Sending…',
    signIn: 'You need to be signed in with the tester role.',
    network: 'Network error sending the report.',
  };

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function el(tag, props) {
    var e = document.createElement(tag);
    Object.keys(props || {}).forEach(function (k) { e[k] = props[k]; });
    return e;
  }

  function mask(s) {
    return MASKS.reduce(function (out, m) { return out.replace(m[0], m[1]); }, s);
  }

  function quoted(answer) {
    return '\n\n### Reported AI answer\n\n> ' + answer.replace(/\n/g, '\n> ');
  }

  function inferenceMode() {
    var chosen = document.querySelector('input[name="settings-mode"]:checked');
    return chosen ? text(chosen.value) : '';
  }

  // Masked, the store masks each text before it cuts the heading.
  function transcript(masking) {
    var convos = window.veskarConvos;
    if (!convos || typeof convos.exportConversation !== 'function') return Promise.resolve('');
    return Promise.resolve()
      .then(function () { return convos.exportConversation(undefined, masking ? mask : undefined); })
      .then(function (t) { return text(t); }, function () { return ''; });
  }

  // The tracker's address, only when it is one: the reply is the service's, but its
  // link opens in a new window, so nothing but https is accepted.
  function issueLink(url, number) {
    var a = el('a', { className: 'veskar-issue-link', textContent: '#' + text(number) });
    try {
      var u = new URL(text(url));
      if (u.protocol === 'https:') {
        a.setAttribute('href', u.href);
        a.setAttribute('target', '_blank');
        a.setAttribute('rel', 'noopener noreferrer');
      }
    } catch (e) { /* the number alone, unlinked */ }
    return a;
  }

  function checkbox(id, label) {
    var row = el('label', { className: 'veskar-modal-check' });
    var box = el('input', { type: 'checkbox', id: id, checked: false });
    row.appendChild(box);
    row.appendChild(document.createTextNode(label));
    return { row: row, box: box };
  }

  function open(options) {
    options = options || {};
    var answerText = text(options.answerText);
    var answerRef = text(options.answerRef);

    var back = el('div', { className: 'veskar-modal-back' });
    var modal = el('div', { className: 'veskar-modal' });
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    modal.setAttribute('aria-label', 'Report a bug');
    modal.appendChild(el('div', { className: 'veskar-modal-title', textContent: 'Report a bug' }));
    var title = el('input', { type: 'text', id: 'brTitle', className: 'veskar-modal-field',
      placeholder: 'Short summary', value: text(options.prefillTitle) });
    var body = el('textarea', { id: 'brBody', className: 'veskar-modal-field', rows: 6,
      placeholder: 'What happened? What did you expect?', value: text(options.prefillBody) });
    // The field keeps no line break; what it shows is what a prefilled title is known by.
    var shownTitle = title.value;
    modal.appendChild(title);
    modal.appendChild(body);
    var attach = null;
    var redact = null;
    if (answerText) {
      attach = checkbox('brAttach', 'Attach the chat (transcript) to help debugging');
      redact = checkbox('brRedact', 'Redact numbers & IDs');
      modal.appendChild(attach.row);
      modal.appendChild(redact.row);
    }
    var status = el('div', { id: 'brStatus', className: 'veskar-modal-status' });
    modal.appendChild(status);
    var buttons = el('div', { className: 'veskar-modal-buttons' });
    var cancel = el('button', { type: 'button', id: 'brCancel', className: 'btn', textContent: 'Cancel' });
    var send = el('button', { type: 'button', id: 'brSend', className: 'btn primary', textContent: 'Send report' });
    buttons.appendChild(cancel);
    buttons.appendChild(send);
    modal.appendChild(buttons);
    back.appendChild(modal);

    function close() {
      document.removeEventListener('keydown', onKey);
      if (back.parentNode) back.parentNode.removeChild(back);
    }

    // Escape closes the dialog in front, one at a time.
    function onKey(e) {
      if (e.key !== 'Escape') return;
      var all = document.querySelectorAll('.veskar-modal-back');
      if (all[all.length - 1] !== back) return;
      e.preventDefault();
      close();
    }

    function say(parts) {
      status.textContent = '';
      [].concat(parts).forEach(function (p) {
        status.appendChild(typeof p === 'string' ? document.createTextNode(p) : p);
      });
    }

    function assemble(details) {
      var masking = !!(redact && redact.box.checked);
      var out = details;
      if (answerText) out += quoted(masking ? mask(answerText) : answerText);
      if (!(attach && attach.box.checked)) return Promise.resolve(out);
      return transcript(masking).then(function (t) {
        if (!t) return out;
        return out + '\n\n<details><summary>Chat transcript</summary>\n\n' + (masking ? mask(t) : t) +
          '\n\n</details>';
      });
    }

    // One report at a time per dialog: a second click while one is on its way would file
    // the issue twice and spend the hourly allowance. A filed report stays filed.
    var filed = false;

    function submit() {
      if (send.disabled) return;
      var summary = title.value.trim();
      var details = body.value.trim();
      if (!summary) {
        say(TEXT.noTitle);
        return;
      }
      if (redact && redact.box.checked) summary = maskedTitle(summary);
      send.disabled = true;
      say(TEXT.sending);
      assemble(details).then(function (full) {
        return fetch('/api/bug-report', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            title: summary,
            body: full,
            category: 'bug',
            surface: window.veskarIsDesktop === true ? 'desktop' : 'web',
            appVersion: text(document.documentElement.getAttribute('data-app-version')),
            answerRef: answerRef,
            inferenceMode: inferenceMode(),
          }),
        });
      }).then(function (res) {
        if (res.status === 401) {
          say(TEXT.signIn);
          return;
        }
        if (!res.ok) {
          say('Could not file the report (' + res.status + ').');
          return;
        }
        return res.json().then(function (reply) {
          reply = reply || {};
          filed = true;
          say(['Thanks! Filed as ', issueLink(reply.issueUrl, reply.number), '.']);
          setTimeout(close, CLOSE_AFTER_MS);
        });
      }).catch(function () {
        say(TEXT.network);
      }).then(function () {
        if (!filed) send.disabled = false;
      });
    }

    // A title cut from a longer text may have split an id the mask would catch: the
    // prefilled one is made again from its whole source, masked before it is cut, any
    // other title is masked whole.
    function maskedTitle(summary) {
      var from = options.titleSource;
      if (from && summary === shownTitle.trim()) {
        var source = text(from.text).replace(/\s*[\r\n]+\s*/g, ' ');
        var cut = Array.from(mask(source)).slice(0, Number(from.limit) || undefined);
        return (text(from.prefix) + cut.join('')).trim();
      }
      return mask(summary);
    }

    back.addEventListener('click', function (e) {
      if (e.target === back) close();
    });
    document.addEventListener('keydown', onKey);
    cancel.addEventListener('click', close);
    send.addEventListener('click', submit);

    document.body.appendChild(back);
    title.focus();
    return back;
  }

  window.veskarBugReport = { open: open };

  function wire() {
    var btn = document.getElementById('bugReportBtn');
    if (btn) btn.addEventListener('click', function () { open(); });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();

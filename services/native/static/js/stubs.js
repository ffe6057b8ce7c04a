// Marks the PVE and PVP sample content as previews, so nobody takes its figures for live
// results. The live fit browser (the PVE community subview) is left unmarked. Running it
// again adds nothing. Exposes nothing.
(function () {
  'use strict';

  var STYLE = [
    '.veskar-stub-banner { display: flex; align-items: center; gap: 10px; padding: 14px 18px;',
    '  margin-bottom: 18px; font-size: 15px; font-weight: 500; color: var(--c-fg);',
    '  background: color-mix(in srgb, var(--c-ice) 12%, var(--c-nebula));',
    '  border: 1px solid var(--c-ice); border-left: 3px solid var(--c-ice);',
    '  border-radius: var(--radius); box-shadow: 0 0 14px var(--c-ice-glow); }',
    '.veskar-stub-banner b { color: var(--c-ice); }',
    // A banner over a whole view lines up with the view's column.
    '.view > .veskar-stub-banner { width: var(--maxw); max-width: 90%; margin: 0 auto 18px;',
    '  box-sizing: border-box; }',
    '.veskar-stub-dot { flex: none; width: 8px; height: 8px; background: var(--c-ice);',
    '  transform: rotate(45deg); box-shadow: 0 0 8px var(--c-ice-glow); }',
  ].join('\n');

  function injectStyle() {
    if (document.getElementById('veskar-stub-style')) return;
    var style = document.createElement('style');
    style.id = 'veskar-stub-style';
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  function hasBanner(block) {
    for (var i = 0; i < block.children.length; i++) {
      if (block.children[i].classList.contains('veskar-stub-banner')) return true;
    }
    return false;
  }

  function addBanner(block, word) {
    if (hasBanner(block)) return;
    var banner = document.createElement('div');
    banner.className = 'veskar-stub-banner';
    var dot = document.createElement('span');
    dot.className = 'veskar-stub-dot';
    dot.setAttribute('aria-hidden', 'true');
    var bold = document.createElement('b');
    bold.textContent = word;
    banner.appendChild(dot);
    banner.appendChild(bold);
    banner.appendChild(document.createTextNode(
      ' is a preview — the numbers shown are static sample data, not your live results yet.'));
    block.insertBefore(banner, block.firstChild);
  }

  function start() {
    injectStyle();
    document.querySelectorAll('.view-pve .subview').forEach(function (s) {
      if (s.dataset.cat !== 'community') addBanner(s, 'PVE');
    });
    var pvp = document.querySelector('.view-pvp');
    if (pvp) addBanner(pvp, 'PVP');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

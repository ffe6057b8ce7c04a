// Writes the ship drawings and their manifest from hulls.json:
//   node services/native/static/tools/gen_ships.mjs
// The drawings are our own stylised top-down silhouettes, one per hull: the outline
// follows the design language of the hull's maker and the proportions of its class,
// over a translucent glow tinted by faction. Re-run after editing hulls.json and
// commit the output; the build embeds whatever is in img/ships/.
import { readFileSync, writeFileSync, readdirSync, unlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, '..', 'img', 'ships');
const hulls = JSON.parse(readFileSync(join(here, 'hulls.json'), 'utf8'));

const FACTIONS = {
  amarr: '#e8b04a', caldari: '#6fa8dc', gallente: '#5fd0a8', minmatar: '#d2704a',
  ore: '#f2c94c', triglavian: '#c0392b', edencom: '#4ad6f5', guristas: '#c8a64b',
  angel: '#e07b39', serpentis: '#9bd35a', bloodraider: '#b3263a', sansha: '#8e6fd8',
  sistersofeve: '#e6e6e6', mordu: '#7d9ab8', pirate: '#c47a5a', special: '#b48ee8',
  default: '#8595b0',
};

// Which builder's lines a faction's hulls follow.
const STYLE = {
  amarr: 'amarr', bloodraider: 'amarr', sansha: 'amarr',
  caldari: 'caldari', guristas: 'caldari', mordu: 'caldari',
  gallente: 'gallente', serpentis: 'gallente', sistersofeve: 'gallente', ore: 'gallente',
  minmatar: 'minmatar', angel: 'minmatar', triglavian: 'triglavian', edencom: 'edencom',
};

// Half-width profiles from nose (x = 0) to stern (x = 1), as fractions of the class's
// widest half-width. `upper` and `lower` differ only for asymmetric builders.
const PROFILES = {
  amarr: [[0, .03], [.12, .10], [.3, .16], [.42, .55], [.52, .62], [.6, .3], [.78, .34],
          [.86, .7], [.94, .72], [1, .22]],
  caldari: [[0, .18], [.08, .2], [.22, .42], [.4, .42], [.46, .78], [.7, .78], [.76, .46],
            [.92, .46], [1, .3]],
  gallente: [[0, .05], [.1, .3], [.26, .46], [.44, .36], [.56, .62], [.72, .7], [.86, .5],
             [1, .26]],
  minmatar: [[0, .08], [.16, .2], [.24, .55], [.34, .22], [.52, .3], [.6, .85], [.7, .3],
             [.86, .44], [1, .36]],
  minmatarLower: [[0, .04], [.2, .16], [.38, .26], [.46, .6], [.56, .24], [.74, .5], [.82, .2],
                  [1, .3]],
  triglavian: [[0, .0], [.1, .34], [.2, .12], [.34, .6], [.46, .2], [.62, .7], [.76, .26],
               [.9, .5], [1, .18]],
  edencom: [[0, .1], [.14, .22], [.3, .22], [.36, .5], [.64, .5], [.7, .28], [.9, .28],
            [1, .4]],
};

// Length fills the frame; the half-width of the widest point relative to the length
// carries the class's proportions (destroyers long and narrow, frigates stubby).
const CLASS_WIDTH = {
  Frigate: .24, Destroyer: .13, Cruiser: .2, 'Heavy Assault Cruiser': .19,
  'Strategic Cruiser': .22, 'Combat Battlecruiser': .23, 'Attack Battlecruiser': .16,
  Battleship: .21, 'Mining Barge': .27,
};

function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

const SIZE = 512, MARGIN = 6;

function outline(hull) {
  const style = STYLE[hull.faction] || 'gallente';
  const rand = rng(hull.id);
  const jitter = (p) => p.map(([x, y], i) =>
    [x, Math.max(0, y * (0.86 + 0.28 * rand()) + (i === 0 ? 0 : 0))]);
  const upper = jitter(PROFILES[style]);
  const lower = style === 'minmatar' ? jitter(PROFILES.minmatarLower) : upper;
  const half = (CLASS_WIDTH[hull.group] || .2) * (SIZE - 2 * MARGIN);
  const len = SIZE - 2 * MARGIN;
  const cy = SIZE / 2;
  const px = (x) => MARGIN + x * len;
  const top = upper.map(([x, y]) => [px(x), cy - y * half * 2]);
  const bottom = lower.map(([x, y]) => [px(x), cy + y * half * 2]).reverse();
  return { points: [...top, ...bottom], style, half };
}

function round(n) { return Math.round(n * 10) / 10; }

function pathOf(points, smooth) {
  if (!smooth) return 'M' + points.map(([x, y]) => `${round(x)} ${round(y)}`).join(' L') + ' Z';
  // Closed Catmull-Rom through the points, for the rounded builders.
  const n = points.length;
  let d = `M${round(points[0][0])} ${round(points[0][1])}`;
  for (let i = 0; i < n; i++) {
    const p0 = points[(i - 1 + n) % n], p1 = points[i], p2 = points[(i + 1) % n],
      p3 = points[(i + 2) % n];
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += ` C${round(c1[0])} ${round(c1[1])} ${round(c2[0])} ${round(c2[1])} ${round(p2[0])} ${round(p2[1])}`;
  }
  return d + ' Z';
}

function clampPoints(points) {
  return points.map(([x, y]) => [Math.min(SIZE - MARGIN, Math.max(MARGIN, x)),
    Math.min(SIZE - MARGIN, Math.max(MARGIN, y))]);
}

function svgFor(hull) {
  const tint = FACTIONS[hull.faction] || FACTIONS.default;
  const { points, style, half } = outline(hull);
  const hullPath = pathOf(clampPoints(points), style === 'gallente');
  const cy = SIZE / 2;
  // A spine and two panel lines give the silhouette some depth.
  const spine = `M${MARGIN + 40} ${cy} L${SIZE - MARGIN - 30} ${cy}`;
  const panels = [0.35, 0.62].map((f) => {
    const x = MARGIN + f * (SIZE - 2 * MARGIN);
    return `M${round(x)} ${round(cy - half * 0.5)} L${round(x + 24)} ${cy} L${round(x)} ${round(cy + half * 0.5)}`;
  }).join(' ');
  const engines = [-1, 1].map((s) =>
    `<circle cx="${SIZE - MARGIN - 18}" cy="${round(cy + s * half * 0.3)}" r="${round(Math.max(5, half * 0.09))}" fill="${tint}" opacity="0.8"/>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${SIZE} ${SIZE}" width="${SIZE}" height="${SIZE}">
<title>${hull.name}</title>
<defs>
<filter id="glowWide" x="-20%" y="-20%" width="140%" height="140%"><feGaussianBlur stdDeviation="18"/></filter>
<filter id="glowNear" x="-10%" y="-10%" width="120%" height="120%"><feGaussianBlur stdDeviation="5"/></filter>
<linearGradient id="hullFill" x1="0" y1="0" x2="0" y2="1"><stop offset="0%" stop-color="#1a2a3e"/><stop offset="55%" stop-color="#0e1828"/><stop offset="100%" stop-color="#06090f"/></linearGradient>
</defs>
<g class="glow" opacity="0.45" fill="${tint}"><path d="${hullPath}" filter="url(#glowWide)"/><path d="${hullPath}" filter="url(#glowNear)"/></g>
<path class="hull" d="${hullPath}" fill="url(#hullFill)" stroke="${tint}" stroke-width="3" stroke-linejoin="round"/>
<path class="detail" d="${spine} ${panels}" fill="none" stroke="${tint}" stroke-width="1.5" opacity="0.55"/>
${engines}
</svg>
`;
}

for (const f of readdirSync(outDir)) if (/^\d+\.svg$/.test(f)) unlinkSync(join(outDir, f));
const manifest = {};
for (const hull of hulls) {
  const file = `${hull.id}.svg`;
  writeFileSync(join(outDir, file), svgFor(hull));
  manifest[String(hull.id)] = { faction: hull.faction, groupName: hull.group, name: hull.name,
    svgPath: file };
}
writeFileSync(join(outDir, 'ships_manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
console.log(`wrote ${hulls.length} drawings to ${outDir}`);

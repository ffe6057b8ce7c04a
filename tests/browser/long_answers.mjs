// Long answers as a stream brings them, one line a frame, each line carrying its number
// (L0 onwards) so that a look at the view tells how far it has got.

// Sections of a heading, prose, a list, a table and a code block, `count` lines in all.
export function mixedLines(count) {
  const lines = [];
  const add = (l) => { if (lines.length < count) lines.push(l.replace('#N', 'L' + lines.length) + '\n'); };
  for (let s = 0; lines.length < count; s++) {
    add('## Section ' + s + ' #N');
    for (let i = 0; i < 3; i++) add('Capacitor recharge and peak rate, line #N of the prose.');
    add('');
    for (let i = 0; i < 5; i++) add('- item #N with some words');
    add('');
    add('| module | cpu | grid |');
    add('|:--|--:|--:|');
    for (let i = 0; i < 30; i++) add('| Heavy Missile Launcher II #N | 44.0 | 180 |');
    add('');
    add('```text');
    for (let i = 0; i < 40; i++) add('code #N');
    add('```');
    add('');
  }
  return lines;
}

// One table of `rows` rows under its header.
export function tableLines(rows) {
  const lines = ['| # | module | cpu |\n', '|--:|:--|--:|\n'];
  while (lines.length < rows + 2) lines.push(`| L${lines.length} | Heavy Missile Launcher II | 44.0 |\n`);
  return lines;
}

// One fenced code block of `count` lines.
export function codeLines(count) {
  const lines = ['```cpp\n'];
  while (lines.length < count + 1) lines.push(`int v = ${lines.length}; // L${lines.length}\n`);
  lines.push('```\n');
  return lines;
}

// One tight numbered list of `count` items, no blank line between them.
export function listLines(count) {
  const lines = [];
  while (lines.length < count) lines.push(`${lines.length + 1}. Fit module L${lines.length} into the rack\n`);
  return lines;
}

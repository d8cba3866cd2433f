// The window kit's ncursesw backend in a real terminal (tmux): borders,
// titles, the shade, the shadow, colours, blink, monochrome mode, the keys
// (F1, F5, Ins, Del, Ctrl-J and the two escape forms of Ctrl-Enter), resizing
// and the restore of the terminal on exit and on a fatal signal.
// Usage: node ui_term_test.js <term_probe program>
'use strict';

const assert = require('assert');
const { TmuxScreen, runSteps } = require('./tmux_screen.js');

const probe = process.argv[2];
const utf8 = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', TERM: 'tmux-256color' };

// The last line the probe wrote in its activity window (rows 6 to 21).
function lastLine(screen) {
  let last = '';
  for (let r = 6; r <= 21; r++) {
    const t = screen.text(r, 3, 50).trimEnd();
    if (t.startsWith('key ') || t === 'ready') last = t;
  }
  return last;
}

// Every key line still on the probe's activity window, top to bottom.
function keyLines(screen) {
  const lines = [];
  for (let r = 6; r <= 21; r++) {
    const t = screen.text(r, 3, 50).trimEnd();
    if (t.startsWith('key ')) lines.push(t);
  }
  return lines;
}

async function started(env, args = []) {
  const t = new TmuxScreen();
  t.start([probe, ...args], env);
  await t.waitFor((s) => s.text(6, 3, 5) === 'ready', 'the probe to draw its screen');
  return t;
}

function expectCells(screen, cases) {
  for (const [row, col, ch, attr, why] of cases) {
    assert.strictEqual(screen.cell(row, col).ch, ch, `${why}: character at ${row},${col}`);
    assert.strictEqual(screen.attr(row, col), attr,
      `${why}: attribute at ${row},${col} is ${screen.attr(row, col).toString(16)}`);
  }
}

const statusCells = [
  [0, 0, '┌', 0x31, 'title window corner'],
  [0, 79, '┐', 0x31, 'title window corner'],
  [3, 0, '└', 0x31, 'title window corner'],
  [1, 26, 'P', 0x31, 'centred title text'],
  [4, 0, '░', 0x13, 'shade background'],
  [5, 2, '┌', 0x1F, 'activity window border'],
  [5, 28, '[', 0x1F, 'activity title in the border attribute'],
  [6, 3, 'r', 0x17, 'activity text'],
  [6, 76, '░', 0x08, 'shadow right of the window'],
  [22, 77, '░', 0x08, 'shadow at the bottom right'],
  [23, 4, '░', 0x08, 'shadow below the window'],
  [23, 3, '░', 0x13, 'no shadow under the first two columns'],
  [6, 60, '╔', 0x4F, 'double border'],
  [7, 62, 'P', 0xCF, 'blinking white on red'],
];

async function main() {
  await runSteps([
    ['borders, title, shade, shadow, colours and blink on a 256-colour terminal', async () => {
      const t = await started(utf8);
      try {
        const s = await t.capture();
        expectCells(s, statusCells);
        assert.strictEqual(s.text(1, 26, 27), 'Parcelon for MCI Mail v1.03');
        assert.strictEqual(s.text(5, 28, 22), '[ Gateway Activities ]');
        assert.strictEqual(s.text(2, 35, 10), '☺☻♥ ░▒▓█ ⌂', 'code page 437 glyphs, control glyphs included');
        assert.strictEqual(t.format('#{cursor_flag}'), '0', 'the cursor is hidden');
      } finally {
        t.stop();
      }
    }],
    ['keys arrive as PC key codes', async () => {
      const t = await started(utf8);
      try {
        const cases = [
          [() => t.keys('F1'), 'key 3B00'],
          [() => t.keys('F5'), 'key 3F00'],
          [() => t.keys('IC'), 'key 5200'],
          [() => t.keys('DC'), 'key 5300'],
          [() => t.keys('C-j'), 'key 000A'],
          [() => t.keys('Enter'), 'key 000D'],
          [() => t.bytes('\x1b[13;5u'), 'key 000A'],
          [() => t.keys('Escape'), 'key 001B'],
          [() => t.bytes('\x1b[27;5;13~'), 'key 000A'],
          [() => t.keys('BTab'), 'key 0F00'],
          [() => t.keys('Home'), 'key 4700'],
          [() => t.keys('NPage'), 'key 5100'],
          [() => t.keys('BSpace'), 'key 0008'],
          [() => t.keys('C-y'), 'key 0019'],
          [() => t.literal('é'), 'key 0082'],
          [() => t.literal('x'), 'key 0078'],
          // Modified keys reported as CSI 27;m;k~ or CSI k;m u are one key:
          // Ctrl-1 has no PC code and is dropped, Shift-A is "A", Ctrl-A 01h.
          [() => t.bytes('\x1b[27;5;49~\x1b[27;2;65~'), 'key 0041'],
          [() => t.bytes('\x1b[97;5u'), 'key 0001'],
          [() => t.bytes('\x1b[9;2u'), 'key 0F00'],
        ];
        for (const [send, want] of cases) {
          send();
          await t.waitFor((s) => lastLine(s) === want, want);
        }
        const s = await t.capture();
        assert.deepStrictEqual(keyLines(s).slice(-4), ['key 0078', 'key 0041', 'key 0001', 'key 0F00'],
                               'nothing of the sequences arrives as keys of its own');
      } finally {
        t.stop();
      }
    }],
    ['a larger terminal keeps the 80 x 25 picture', async () => {
      const t = await started(utf8);
      try {
        t.resize(100, 30);
        t.keys('F2');
        const s = await t.waitFor((x) => lastLine(x) === 'key 3C00', 'the key after the resize');
        expectCells(s, statusCells.filter(([row]) => row < 6));
        assert.strictEqual(s.cell(0, 80).ch, ' ');
        assert.strictEqual(s.cell(24, 79).ch, '░');
        assert.strictEqual(s.cell(25, 0).ch, ' ');
      } finally {
        t.stop();
      }
    }],
    ['8 colours show bright colours bold; without UTF-8 lines are the alternate characters', async () => {
      const t = await started({ LANG: 'C', LC_ALL: 'C', TERM: 'screen' });
      try {
        const s = await t.capture();
        expectCells(s, [
          [0, 0, '┌', 0x31, 'corner from the alternate characters'],
          [4, 0, '▒', 0x13, 'the shade as the checker board'],
          [5, 2, '┌', 0x1F, 'bright white as bold'],
          [6, 60, '┌', 0x4F, 'a double border as single lines'],
          [7, 62, 'P', 0xCF, 'blink and bold'],
          [6, 76, '▒', 0x08, 'dark grey shadow as bold black'],
        ]);
      } finally {
        t.stop();
      }
    }],
    ['monochrome mode', async () => {
      const t = await started(utf8, ['mono']);
      try {
        const s = await t.capture();
        expectCells(s, [
          [0, 0, '┌', 0x70, 'green bit: black on grey'],
          [4, 0, '░', 0x07, 'grey on black'],
          [5, 2, '┌', 0x0F, 'bright'],
          [7, 62, 'P', 0x8F, 'blink kept'],
        ]);
      } finally {
        t.stop();
      }
    }],
    ['the terminal is restored on exit and on a fatal signal', async () => {
      for (const [how, status] of [['q', '0'], ['SIGTERM', '143']]) {
        // A shell stays in the pane after the probe, so the pane's modes can be read.
        const t = new TmuxScreen();
        t.start(['sh', '-c', `"$0"; echo "ended $?"; exec sleep 60`, probe], utf8);
        try {
          await t.waitFor((s) => s.text(6, 3, 5) === 'ready', 'the probe to draw its screen');
          assert.strictEqual(t.format('#{alternate_on}'), '1');
          if (how === 'q') t.literal('q');
          else for (const pid of t.pids().children) process.kill(pid, how);
          const s = await t.waitFor((x) => x.contains('ended '), `the probe to end after ${how}`);
          assert.ok(s.contains(`ended ${status}`), `${how}: exit status ${status}:\n${s.dump()}`);
          assert.strictEqual(t.format('#{alternate_on}'), '0', `${how}: back on the normal screen`);
          assert.strictEqual(t.format('#{cursor_flag}'), '1', `${how}: cursor shown again`);
          assert.ok(!s.contains('┌') && !s.contains('░'), `${how}: nothing of the picture is left:\n${s.dump()}`);
        } finally {
          t.stop();
        }
      }
    }],
  ]);
}

main();

// A program in a tmux pane, read back cell by cell.
//
// TmuxScreen starts a private tmux server with one 80 x 25 pane running the
// given command, sends keys to it (tmux key names, literal text or bytes),
// and captures the pane with its attributes (capture-pane -e), which it feeds
// through @xterm/headless so that every cell comes back with its character,
// colours, bold and blink.  pcAttr() turns a cell's colours back into the PC
// attribute that the window kit drew.  Shared by the terminal tests of the
// window kit and of the programs that use it.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Terminal } = require('@xterm/headless');

const ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7];
let sessions = 0;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

class TmuxScreen {
  constructor({ cols = 80, rows = 25 } = {}) {
    this.cols = cols;
    this.rows = rows;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pnmci-tmux-'));
    this.socket = path.join(this.dir, `s${process.pid}-${sessions++}`);
  }

  tmux(...args) {
    return execFileSync('tmux', ['-u', '-S', this.socket, '-f', '/dev/null', ...args], {
      encoding: 'utf8',
      env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' },
    });
  }

  // Starts argv in the pane with the given environment for the program;
  // options are tmux's own global options, set before the program starts
  // (for example { 'extended-keys': 'on' }).
  start(argv, env = {}, options = {}) {
    const assignments = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    const settings = Object.entries(options).flatMap(([k, v]) => ['set-option', '-g', k, v, ';']);
    this.tmux(...(settings.length ? ['start-server', ';', ...settings] : []),
              'new-session', '-d', '-s', 'main', '-x', String(this.cols), '-y', String(this.rows),
              'env', ...assignments, ...argv);
    this.tmux('set-option', '-t', 'main', 'remain-on-exit', 'on');
  }

  keys(...names) { this.tmux('send-keys', '-t', 'main', ...names); }
  literal(text) { this.tmux('send-keys', '-t', 'main', '-l', text); }
  bytes(text) {
    this.tmux('send-keys', '-t', 'main', '-H', ...Buffer.from(text, 'latin1').toString('hex').match(/../g));
  }
  // The process ids of the pane's program and of its children.
  pids() {
    const pane = Number(this.format('#{pane_pid}'));
    let children = [];
    try {
      children = fs.readFileSync(`/proc/${pane}/task/${pane}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch (e) { /* no such process */ }
    return { pane, children };
  }
  format(spec) { return this.tmux('display-message', '-p', '-t', 'main', spec).trim(); }
  resize(cols, rows) {
    this.tmux('resize-window', '-t', 'main', '-x', String(cols), '-y', String(rows));
    this.cols = cols;
    this.rows = rows;
  }

  // The pane as rows of cells: { ch, fg, bg, bold, blink } with colours as
  // palette indices (-1 for the terminal's default colour).
  async capture() {
    const text = this.tmux('capture-pane', '-p', '-e', '-N', '-t', 'main');
    const term = new Terminal({ cols: this.cols, rows: this.rows, allowProposedApi: true });
    const lines = text.replace(/\n$/, '').split('\n');
    // tmux marks the terminal's alternate characters with SO and SI; the
    // second character set is the line-drawing one, as terminals set it up.
    await new Promise((resolve) => term.write('\x1b)0' + lines.join('\r\n'), resolve));
    const buffer = term.buffer.active;
    const screen = [];
    for (let y = 0; y < this.rows; y++) {
      const line = buffer.getLine(y);
      const row = [];
      for (let x = 0; x < this.cols; x++) {
        const cell = line && line.getCell(x);
        if (!cell) {
          row.push({ ch: ' ', fg: -1, bg: -1, bold: false, blink: false });
          continue;
        }
        row.push({
          ch: cell.getChars() || ' ',
          fg: cell.isFgDefault() ? -1 : cell.getFgColor(),
          bg: cell.isBgDefault() ? -1 : cell.getBgColor(),
          bold: !!cell.isBold(),
          blink: !!cell.isBlink(),
        });
      }
      screen.push(row);
    }
    term.dispose();
    return new Screen(screen);
  }

  // Captures until pred(screen) holds; throws with the last picture after limitMs.
  async waitFor(pred, what, limitMs = 15000) {
    const until = Date.now() + limitMs;
    let screen = null;
    for (;;) {
      screen = await this.capture();
      if (pred(screen)) return screen;
      if (Date.now() > until) throw new Error(`gave up waiting for ${what}; the pane shows:\n${screen.dump()}`);
      await sleep(50);
    }
  }

  stop() {
    try { this.tmux('kill-server'); } catch (e) { /* already gone */ }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

class Screen {
  constructor(cells) { this.cells = cells; }
  cell(row, col) { return this.cells[row][col]; }
  text(row, col = 0, count = undefined) {
    const cells = this.cells[row].slice(col, count === undefined ? undefined : col + count);
    return cells.map((c) => c.ch).join('');
  }
  // The PC attribute of a cell: 16 colours as the kit draws them; a bold dark
  // colour reads as its bright form (terminals with 8 colours).
  attr(row, col) {
    const c = this.cells[row][col];
    const pc = (index, bold) => {
      if (index < 0) return -1;
      let v = index < 8 ? ANSI_TO_PC[index] : ANSI_TO_PC[index - 8] + 8;
      if (bold && v < 8) v += 8;
      return v;
    };
    const fg = pc(c.fg, c.bold), bg = pc(c.bg, false);
    if (fg < 0 || bg < 0) return -1;
    return (c.blink ? 0x80 : 0) | (bg << 4) | fg;
  }
  contains(text) { return this.cells.some((_, r) => this.text(r).includes(text)); }
  dump() { return this.cells.map((_, r) => this.text(r)).join('\n'); }
}

// A tiny runner: named steps, a summary, exit status 1 on any failure.
async function runSteps(steps) {
  let failed = 0;
  for (const [name, fn] of steps) {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n${e.stack || e}`);
    }
  }
  process.exitCode = failed ? 1 : 0;
}

module.exports = { TmuxScreen, Screen, runSteps };

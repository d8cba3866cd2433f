// The Configuration program in a real terminal (tmux): a gateway installed
// by the Gateway program into an MHS tree made by the MHS stand-in, then the
// installed PUBLIC\PNCONFIG.EXE started against it: splash, frame and menu,
// help from the installed PNCONFIG.HLP, the settings form saved into
// MCI.DEF, the senders editor saving ALLOW.USR, a password kept as typed
// after F5 stored password=as-typed, and the exit status; then
// what a terminal brings: Ctrl-Enter from tmux, the nickname form over its
// list, the key that closes an error box, a terminal that is too small.
// Usage: node config_term_test.js <dist dir> <mhs command>
'use strict';

const assert = require('assert');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { TmuxScreen, runSteps } = require('../../ui/term/tmux_screen.js');

const dist = process.argv[2];
const mhs = process.argv[3];
const utf8 = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', TERM: 'tmux-256color' };

// An MHS tree with the gateway MCI installed by PNMCI.EXE without a terminal.
function installedGateway() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pnmci-config-term-'));
  execFileSync(mhs, ['init', root, '--host', 'HQ', '--workgroup', 'SALES'], { stdio: 'pipe' });
  const run = spawnSync(path.join(dist, 'PNMCI.EXE'), [], {
    env: { ...process.env, MV: root }, input: 'MCI\n', encoding: 'utf8',
  });
  assert.strictEqual(run.status, 0, `installation: ${run.stdout}\n${run.stderr}`);
  // Started without a terminal, the Configuration program says so and ends.
  assert.ok(run.stderr.includes('needs a terminal'), `installation started it: ${run.stderr}`);
  const gateway = path.join(root, 'MHS', 'MAIL', 'GATES', 'MCI');
  return { root, gateway, program: path.join(gateway, 'PUBLIC', 'PNCONFIG.EXE') };
}

// The installed program in a pane; a shell after it reports its status.
// size and options go to TmuxScreen (a pane smaller than 80 x 25, tmux's
// own options).
async function started(g, { size = {}, env = {}, options = {} } = {}) {
  const t = new TmuxScreen(size);
  t.start(['sh', '-c', '"$0"; echo "ended $?"; exec sleep 60', g.program],
          { ...utf8, MV: g.root, ...env }, options);
  await t.waitFor((s) => s.contains('P A R C E L O N'), 'the splash');
  t.literal(' ');
  await t.waitFor((s) => s.contains('1. General Configuration'), 'the main menu');
  return t;
}

// The options for scripts of the installed program.
function script(g, ...args) {
  const run = spawnSync(g.program, args, { env: { ...process.env, MV: g.root }, encoding: 'utf8' });
  assert.strictEqual(run.status, 0, `${args.join(' ')}: ${run.stdout}${run.stderr}`);
}

function field(record, offset, width) {
  const bytes = record.subarray(offset, offset + width);
  const end = bytes.indexOf(0);
  return bytes.subarray(0, end < 0 ? width : end).toString('latin1');
}

async function main() {
  const g = installedGateway();
  try {
    await runSteps([
      ['frame, menu and help from the installed help file', async () => {
        const t = await started(g);
        try {
          let s = await t.capture();
          assert.strictEqual(s.text(1, 26, 27), 'Parcelon for MCI Mail v1.03');
          assert.strictEqual(s.attr(1, 30), 0x31);
          assert.strictEqual(s.cell(10, 0).ch, '░');
          assert.strictEqual(s.attr(10, 0), 0x13);
          assert.ok(s.text(5).includes('[ Parcelon for MCI Mail Configuration Options ]'));
          assert.strictEqual(s.attr(6, 13), 0x71, 'the first item is highlighted');
          assert.ok(s.text(23).includes('Esc=Exit        Enter=Select        F1=Help'));
          t.keys('F1');
          s = await t.waitFor((x) => x.contains('[ Parcelon for MCI Mail Help ]'), 'the help window');
          assert.ok(s.text(3).includes('Parcelon for MCI Mail Configuration'), s.dump());
          assert.strictEqual(s.attr(3, 4), 0x5F);
          t.keys('Escape');
          await t.waitFor((x) => !x.contains('[ Parcelon for MCI Mail Help ]'), 'the help window to close');
          t.keys('Escape');
          s = await t.waitFor((x) => x.contains('ended '), 'the program to end');
          assert.ok(s.contains('ended 0'), s.dump());
          assert.strictEqual(t.format('#{alternate_on}'), '0', 'back on the normal screen');
        } finally {
          t.stop();
        }
      }],
      ['the settings form fills a new MCI.DEF and saves it', async () => {
        const def = path.join(g.gateway, 'PUBLIC', 'MCI.DEF');
        assert.strictEqual(fs.statSync(def).size, 0, 'the installation left an empty MCI.DEF');
        const t = await started(g);
        try {
          t.literal('1');
          await t.waitFor((x) => x.contains('[ COM Ports ]'), 'the port list of an empty record');
          t.keys('Right', 'Enter');  // COM2
          await t.waitFor((x) => x.contains('[ Baud Rate ]'), 'the speed list');
          t.keys('Down', 'Down', 'Down', 'Enter');  // 9600
          await t.waitFor((x) => x.text(8, 35, 2) === '  ' && !x.contains('[ Baud Rate ]'), 'the dialing prefix');
          t.keys('Tab');
          let s = await t.waitFor((x) => x.text(9, 35, 1) !== ' ', 'the access number');
          const number = s.text(9, 35, 39).trimEnd();
          t.keys('Tab');
          t.literal('Gateway');
          t.keys('Tab');
          t.literal('jsmith');
          t.keys('Tab');
          t.literal('secret');
          s = await t.waitFor((x) => x.text(13, 35, 6) === '******', 'the masked password');
          assert.ok(!s.contains('secret') && !s.contains('SECRET'), 'the password never shows');
          t.keys('C-j');  // Ctrl-Enter
          await t.waitFor((x) => x.contains('1. General Configuration') && !x.contains('Modem Port:'), 'the menu again');
          const record = fs.readFileSync(def);
          assert.strictEqual(record.length, 310);
          assert.strictEqual(field(record, 0, 5), 'COM2');
          assert.strictEqual(field(record, 5, 10), '9600');
          assert.strictEqual(field(record, 65, 50), number);
          assert.strictEqual(field(record, 175, 20), 'JSMITH');
          assert.strictEqual(field(record, 195, 20), 'SECRET');
          assert.strictEqual(field(record, 235, 10), '60');
          assert.strictEqual(field(record, 245, 10), '70');
          assert.strictEqual(field(record, 259, 51), 'Gateway');
          assert.strictEqual(fs.statSync(def).mode & 0o777, 0o600, 'MCI.DEF is its owner\'s only');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
      ['the senders editor writes ALLOW.USR when it is left', async () => {
        const t = await started(g);
        try {
          t.literal('2');
          await t.waitFor((x) => x.contains('[ Parcelon for MCI Mail Allowed Message Senders ]'), 'the senders list');
          t.keys('IC');
          await t.waitFor((x) => x.contains('[ Add User to List ]'), 'the entry box');
          t.literal('jsmith');
          t.keys('Enter');
          await t.waitFor((x) => x.contains('jsmith @ SALES'), 'the new entry in the list');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('1. General Configuration'), 'the menu');
          assert.strictEqual(fs.readFileSync(path.join(g.gateway, 'ALLOW.USR'), 'latin1'), 'jsmith @ SALES\r\n');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
      ['a password=as-typed word stored with F5 keeps the password typed after it as typed', async () => {
        const def = path.join(g.gateway, 'PUBLIC', 'MCI.DEF');
        const t = await started(g);
        try {
          t.literal('1');
          await t.waitFor((x) => x.contains('Modem Port:') && x.contains('COM2'), 'the form');
          t.keys('F5');
          await t.waitFor((x) => x.contains('[ Specify MCI Mail Connection String ]'), 'the connection string editor');
          t.literal('password=as-typed');
          t.keys('Enter');
          await t.waitFor((x) => !x.contains('[ Specify MCI Mail Connection String ]') && x.contains('Modem Port:'),
                          'the form again');
          for (let i = 0; i < 6; i++) t.keys('Tab');
          t.keys('C-y');
          t.literal('alice-pw');
          const s = await t.waitFor((x) => x.text(13, 35, 8) === '********', 'the masked password');
          assert.ok(!s.contains('alice-pw'), 'the password never shows');
          t.keys('C-j');
          await t.waitFor((x) => x.contains('1. General Configuration') && !x.contains('Modem Port:'), 'the menu again');
          assert.strictEqual(fs.readFileSync(path.join(g.gateway, 'PUBLIC', 'MCI.STR'), 'latin1'), 'password=as-typed\0');
          assert.strictEqual(field(fs.readFileSync(def), 195, 20), 'alice-pw');
          assert.strictEqual(fs.statSync(def).mode & 0o777, 0o600, 'MCI.DEF is its owner\'s only');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
      ['Ctrl-Enter accepts under tmux with extended-keys on, as TERM tmux or screen', async () => {
        // The record the settings step saved is complete: Ctrl-Enter saves
        // it again and the form closes.  Without the terminal's report it
        // would arrive as Enter and only move to the next field.
        for (const term of ['tmux-256color', 'screen-256color']) {
          const def = path.join(g.gateway, 'PUBLIC', 'MCI.DEF');
          fs.utimesSync(def, new Date(1000000000000), new Date(1000000000000));
          const t = await started(g, { env: { TERM: term }, options: { 'extended-keys': 'on' } });
          try {
            t.literal('1');
            await t.waitFor((x) => x.contains('Modem Port:') && x.contains('COM2'), `the form (${term})`);
            t.keys('C-Enter');
            await t.waitFor((x) => x.contains('1. General Configuration') && !x.contains('Modem Port:'),
                            `the menu after Ctrl-Enter (${term})`);
            assert.notStrictEqual(fs.statSync(def).mtimeMs, 1000000000000, `MCI.DEF saved (${term})`);
            t.keys('Escape');
            await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
          } finally {
            t.stop();
          }
        }
      }],
      ['the help of the forms tells of Ctrl-J and of the key that closes an error box', async () => {
        const t = await started(g);
        try {
          t.literal('1');
          await t.waitFor((x) => x.contains('Modem Port:'), 'the form');
          t.keys('F1');
          let s = await t.waitFor((x) => x.contains('[ Parcelon for MCI Mail Help ]'), 'the help window');
          for (let i = 0; i < 4 && !s.contains('not typed into the field'); i++) {
            t.keys('PageDown');
            s = await t.capture();
          }
          assert.ok(s.contains('not typed into the field'), s.dump());
          assert.ok(s.contains('Ctrl-J'), s.dump());
          t.keys('Escape');
          await t.waitFor((x) => !x.contains('[ Parcelon for MCI Mail Help ]'), 'the help to close');
          t.keys('Escape');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
      ['the nickname form stands over the list as the pick list left it; an error box eats its key', async () => {
        script(g, '--add-nickname', 'AAA', '--full-name', 'First One', '-q');
        script(g, '--add-nickname', 'BBB', '--full-name', 'Second One', '-q');
        const t = await started(g);
        try {
          t.literal('3');
          let s = await t.waitFor((x) => x.contains('[ Parcelon for MCI Mail Nicknames ]') && x.text(5).includes('AAA'),
                                  'the nickname list');
          const col = s.text(5).indexOf('AAA');
          assert.strictEqual(s.attr(5, col), 0x74, 'the bar on the first nickname');
          t.keys('Enter');
          s = await t.waitFor((x) => x.contains('Nicknames:') && x.contains('User Name:'), 'the form over the list');
          // The first row of the list stands beside the form's top: as it was, bar and all.
          assert.strictEqual(s.text(5).indexOf('AAA'), col, s.dump());
          assert.strictEqual(s.attr(5, col), 0x74, s.dump());
          t.keys('Escape');
          await t.waitFor((x) => !x.contains('User Name:'), 'the form to close');
          // A new nickname with the name left empty: the box, then "acme".
          t.keys('IC');
          await t.waitFor((x) => x.contains('User Name:'), 'the form for a new nickname');
          t.keys('Tab');
          s = await t.waitFor((x) => x.contains('This field is required!'), 'the error box');
          t.literal('acme');
          s = await t.waitFor((x) => !x.contains('This field is required!') && x.contains('CME'), 'the typed name');
          const row = s.cells.findIndex((_, r) => s.text(r).includes('User Name:'));
          assert.ok(s.text(row).includes('CME') && !s.text(row).includes('ACME'), s.text(row));
          t.keys('Escape');
          await t.waitFor((x) => !x.contains('User Name:'), 'the form to close');
          t.keys('Escape');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
      ['at a terminal, a pass start in a directory with no installed gateway still installs', async () => {
        const t = new TmuxScreen();
        const typo = path.join(g.root, 'MHS', 'MAIL', 'GATES', 'TYPO');
        t.start(['sh', '-c', '"$0" MHS "$1" PASS; echo "ended $?"; exec sleep 60',
                 path.join(dist, 'PNMCI.EXE'), typo], { ...utf8, MV: g.root });
        try {
          // The tree's gateway MCI is found and refreshed, and its
          // Configuration program opens.
          await t.waitFor((x) => x.contains('P A R C E L O N'), 'the installation\'s Configuration program');
          t.literal(' ');
          await t.waitFor((x) => x.contains('1. General Configuration'), 'the main menu');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the installation to end');
          assert.ok(!fs.existsSync(typo));
        } finally {
          t.stop();
        }
      }],
      ['a terminal smaller than 80 x 25 is told the size, and redrawn whole when it grows', async () => {
        const t = new TmuxScreen({ cols: 80, rows: 24 });
        t.start(['sh', '-c', '"$0"; echo "ended $?"; exec sleep 60', g.program], { ...utf8, MV: g.root });
        try {
          let s = await t.waitFor((x) => x.contains('P A R C E L O N'), 'the splash');
          assert.ok(s.text(0).includes('Enlarge the terminal to 80 x 25 (it is 80 x 24)'), s.dump());
          t.resize(80, 25);
          s = await t.waitFor((x) => !x.contains('Enlarge the terminal'), 'the whole picture');
          t.literal(' ');
          s = await t.waitFor((x) => x.contains('1. General Configuration'), 'the main menu');
          assert.strictEqual(s.text(1, 26, 27), 'Parcelon for MCI Mail v1.03');
          assert.ok(s.text(23).includes('Esc=Exit'), s.dump());
          t.resize(60, 20);
          s = await t.waitFor((x) => x.text(0).includes('Enlarge the terminal to 80 x 25 (it is 60 x 20)'), 'the notice again');
          t.resize(80, 25);
          await t.waitFor((x) => !x.contains('Enlarge the terminal') && x.text(23).includes('Esc=Exit'), 'the menu whole again');
          t.keys('Escape');
          await t.waitFor((x) => x.contains('ended 0'), 'the program to end');
        } finally {
          t.stop();
        }
      }],
    ]);
  } finally {
    fs.rmSync(g.root, { recursive: true, force: true });
  }
}

main();

// The page build: joining the sources in a fixed order and refusing sources that would
// break the one global script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const tool = path.join(root, 'tools', 'build_webui.mjs');
const { joinPage, topLevelNames } = await import(tool);

function makeSources(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zef-webui-'));
  const all = {
    'shell.html':
      '<html><head><style>/*@styles*/</style></head><body>' +
      '<div id="a"><!--@slot one--></div><div id="b"><!--@slot two--></div>' +
      '<script>//@scripts</script></body></html>',
    ...files,
  };
  for (const [name, text] of Object.entries(all)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

test('top-level names of a script', () => {
  const cases = [
    ['function a() {}\nasync function b() {}\nclass C {}', ['a', 'b', 'C']],
    ['const A = 1, B = { x: [1, 2], y: f(3, 4) }, C = "a,b";', ['A', 'B', 'C']],
    ['let d = 2\nvar e = /[/]function z/g, g = 4 / 2;', ['d', 'e', 'g']],
    ['function h() { let inner = 1; function nested() {} return `${`${1}`} function q`; }', ['h']],
    ['const fe = function named() {};\nconst ar = (x) => { let y = x; return y; };', ['fe', 'ar']],
    ['// function commented() {}\n/* let hidden; */ const s = "function notMe() {}";', ['s']],
    ['if (x) { let a = 1; }\nfor (let k = 0; k < 2; k++) {}\nobj.function = 1;', []],
    ['(function start() { const inside = 1; })();', []],
  ];
  for (const [src, names] of cases) {
    assert.deepEqual(topLevelNames(src).map((n) => n.name), names, src);
  }
});

test('sources join in file-name order into their slots', () => {
  const dir = makeSources({
    'styles/20-b.css': '.b{}',
    'styles/10-a.css': '.a{}',
    'markup/20-second.html': '<!--@fill one-->\n<p>second</p>',
    'markup/10-first.html': '<!--@fill one-->\n<p>first</p>',
    'scripts/20-late.js': 'function late() { return early(); }',
    'scripts/10-early.js': 'function early() { return 1; }',
  });
  const { html } = joinPage(dir);
  const at = (s) => html.indexOf(s);
  assert.ok(at('.a{}') < at('.b{}'));
  assert.ok(at('<p>first</p>') < at('<p>second</p>'));
  assert.ok(at('<p>second</p>') < at('<div id="b">'), 'markup lands in its slot');
  assert.ok(at('function early') < at('function late'));
  assert.ok(!html.includes('@slot') && !html.includes('@fill') && !html.includes('//@scripts'));
});

test('the build refuses sources that would break the page', () => {
  const cases = [
    [{ 'scripts/10-a.js': 'function dup() {}', 'scripts/20-b.js': 'const dup = 1;' }, /global name dup is declared in scripts\/10-a\.js:1 and scripts\/20-b\.js:1/],
    [{ 'scripts/10-a.js': 'let x = ;' }, /does not compile in scripts\/10-a\.js/],
    [{ 'scripts/10-a.js': 'const s = "</script>";' }, /contains <\/script/],
    [{ 'markup/10-a.html': '<!--@fill nowhere-->\n<p></p>' }, /unknown slot nowhere/],
    [{ 'markup/10-a.html': '<p>no directive</p>' }, /must start with <!--@fill NAME-->/],
    [{ 'markup/10-a.html': '<!--@fill one-->\n<p id="a"></p>' }, /element id a appears more than once/],
  ];
  for (const [files, message] of cases) {
    assert.throws(() => joinPage(makeSources(files)), message);
  }
});

test('the command line writes the page and fails without writing on a problem', () => {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zef-webui-out-')), 'webui', 'webui.html');
  const ok = spawnSync(process.execPath, [tool, '--src', path.join(root, 'editor', 'webui'), '--out', out], { encoding: 'utf8' });
  assert.equal(ok.status, 0, ok.stderr);
  const html = fs.readFileSync(out, 'utf8');
  assert.match(html, /<title>Zefrig<\/title>/);
  assert.equal(html.match(/<script>/g).length, 1, 'one script element');
  assert.equal(html.match(/<style>/g).length, 1, 'one style block');

  const bad = makeSources({ 'scripts/10-a.js': 'function f() {}', 'scripts/20-b.js': 'function f() {}' });
  const badOut = path.join(path.dirname(out), 'bad.html');
  const failed = spawnSync(process.execPath, [tool, '--src', bad, '--out', badOut], { encoding: 'utf8' });
  assert.notEqual(failed.status, 0);
  assert.match(failed.stderr, /global name f/);
  assert.ok(!fs.existsSync(badOut));
});

#!/usr/bin/env node
// Joins the page sources under editor/webui/ into the one self-contained document
// that the editor embeds (webui.html).
//
//   node tools/build_webui.mjs [--src <editor/webui>] --out <file>
//
// Sources, each kind joined in file-name order:
//   shell.html   the document skeleton with the markers /*@styles*/, //@scripts and
//                <!--@slot NAME--> (a place that markup files fill)
//   styles/*.css    joined into the one style block
//   markup/*.html   each starts with <!--@fill NAME--> and lands in that slot
//   scripts/*.js    joined into the one script; every function and table is global
// The build fails when two script files declare the same global name, when the joined
// script does not compile, when a markup file fills an unknown slot, or when an element
// id appears twice in the markup. Only Node 18 features are used.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const KEYWORDS_BEFORE_EXPRESSION = new Set([
  'return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw', 'case', 'do',
  'else', 'yield', 'await',
]);
const STATEMENT_KEYWORDS = new Set([
  'function', 'class', 'const', 'let', 'var', 'if', 'for', 'while', 'do', 'switch', 'try',
  'return', 'throw', 'import', 'export',
]);

function isIdentStart(c) {
  return /[A-Za-z_$\u00c0-\uffff]/.test(c);
}
function isIdentChar(c) {
  return /[A-Za-z0-9_$\u00c0-\uffff]/.test(c);
}

// Lists the names that a classic script declares at its top level (function, class,
// const, let, var), with their line numbers. A small scanner that skips comments,
// strings, template literals and regular expressions; nested scopes are ignored.
export function topLevelNames(src) {
  const names = [];
  let i = 0;
  const n = src.length;

  const lineAt = (pos) => {
    let line = 1;
    for (let k = 0; k < pos && k < n; k++) if (src.charCodeAt(k) === 10) line++;
    return line;
  };

  function skipString(quote) {
    i++;
    while (i < n) {
      const c = src[i];
      if (c === '\\') { i += 2; continue; }
      i++;
      if (c === quote) return;
      if (c === '\n') throw new Error(`unterminated string at line ${lineAt(i)}`);
    }
    throw new Error('unterminated string');
  }

  function skipTemplate() {
    i++;
    while (i < n) {
      const c = src[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '`') { i++; return; }
      if (c === '$' && src[i + 1] === '{') {
        i += 2;
        scan(false);
        continue;
      }
      i++;
    }
    throw new Error('unterminated template literal');
  }

  function skipRegex() {
    i++;
    let inClass = false;
    while (i < n) {
      const c = src[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '\n') throw new Error(`unterminated regular expression at line ${lineAt(i)}`);
      i++;
      if (inClass) { if (c === ']') inClass = false; continue; }
      if (c === '[') inClass = true;
      else if (c === '/') break;
    }
    while (i < n && isIdentChar(src[i])) i++;
  }

  // Scans code until the brace that closes the current template expression (nested
  // call) or the end of the source (top level).
  function scan(topLevel) {
    let depth = 0;
    let prev = ''; // last significant token: 'id', 'num', a keyword, or a punctuator
    let decl = null; // {depth} while inside a top-level const/let/var declarator list
    let expectDeclName = false;
    let newline = false; // a line break since the last token
    const statementStart = () =>
      prev === '' || prev === ';' || prev === '}' ||
      (newline && ['id', 'num', 'str', 'regex', ')', ']'].includes(prev));
    while (i < n) {
      const c = src[i];
      if (c === '\n') { newline = true; i++; continue; }
      if (c === ' ' || c === '\t' || c === '\r') { i++; continue; }
      if (c === '/' && src[i + 1] === '/') {
        while (i < n && src[i] !== '\n') i++;
        continue;
      }
      if (c === '/' && src[i + 1] === '*') {
        const end = src.indexOf('*/', i + 2);
        if (end < 0) throw new Error('unterminated comment');
        if (src.slice(i, end).includes('\n')) newline = true;
        i = end + 2;
        continue;
      }
      const atStatementStart = statementStart();
      newline = false;
      if (c === '"' || c === "'") { skipString(c); prev = 'str'; continue; }
      if (c === '`') { skipTemplate(); prev = 'str'; continue; }
      if (c === '/') {
        const division = prev === 'id' || prev === 'num' || prev === 'str' || prev === ')' || prev === ']';
        if (!division) { skipRegex(); prev = 'regex'; continue; }
        i++;
        prev = '/';
        continue;
      }
      if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(src[i + 1] || ''))) {
        while (i < n && /[0-9A-Za-z_.]/.test(src[i])) i++;
        prev = 'num';
        continue;
      }
      if (isIdentStart(c)) {
        const start = i;
        while (i < n && isIdentChar(src[i])) i++;
        const word = src.slice(start, i);
        const memberAccess = prev === '.';
        if (topLevel && depth === 0 && !memberAccess) {
          if (expectDeclName) {
            names.push({ name: word, line: lineAt(start) });
            expectDeclName = false;
            prev = 'id';
            continue;
          }
          if (word === 'async' && atStatementStart) {
            prev = ';'; // keeps the statement start for the function keyword
            continue;
          }
          if (!atStatementStart) {
            prev = KEYWORDS_BEFORE_EXPRESSION.has(word) ? word : 'id';
            continue;
          }
          if (STATEMENT_KEYWORDS.has(word)) decl = null;
          if (word === 'function' || word === 'class') {
            let k = i;
            while (k < n && /[\s*]/.test(src[k])) k++;
            const s2 = k;
            while (k < n && isIdentChar(src[k])) k++;
            if (k > s2) names.push({ name: src.slice(s2, k), line: lineAt(s2) });
            i = k;
            prev = 'id';
            continue;
          }
          if (word === 'const' || word === 'let' || word === 'var') {
            decl = { depth };
            expectDeclName = true;
            prev = word;
            continue;
          }
        }
        prev = KEYWORDS_BEFORE_EXPRESSION.has(word) ? word : 'id';
        continue;
      }
      i++;
      if (c === '{' || c === '(' || c === '[') {
        if (expectDeclName) throw new Error(`destructuring at the top level is not supported (line ${lineAt(i)})`);
        depth++;
      } else if (c === '}' || c === ')' || c === ']') {
        if (depth === 0 && c === '}' && !topLevel) return;
        depth--;
        if (depth < 0) throw new Error(`unbalanced '${c}' at line ${lineAt(i)}`);
      } else if (c === ',' && decl && depth === decl.depth) {
        expectDeclName = true;
      } else if (c === ';' && depth === 0) {
        decl = null;
      }
      prev = c;
    }
    if (!topLevel) throw new Error('unterminated template expression');
    if (depth !== 0) throw new Error('unbalanced brackets at the end of the file');
  }

  scan(true);
  return names;
}

function listFiles(dir, ext) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir)
    .filter((f) => f.endsWith(ext))
    .sort()
    .map((f) => path.join(dir, f));
}

// Joins the sources in srcDir; returns {html, scripts: [{file, names}]}. Throws an Error
// whose message lists every problem found.
export function joinPage(srcDir) {
  const problems = [];
  const rel = (f) => path.relative(srcDir, f).split(path.sep).join('/');
  const shellPath = path.join(srcDir, 'shell.html');
  let shell = fs.readFileSync(shellPath, 'utf8');

  for (const marker of ['/*@styles*/', '//@scripts']) {
    const count = shell.split(marker).length - 1;
    if (count !== 1) problems.push(`shell.html must hold ${marker} exactly once (found ${count})`);
  }

  // Styles.
  const styleParts = [];
  for (const f of listFiles(path.join(srcDir, 'styles'), '.css')) {
    const text = fs.readFileSync(f, 'utf8');
    if (/<\/style/i.test(text)) problems.push(`${rel(f)}: contains </style`);
    styleParts.push(`/* ${rel(f)} */\n${text.trimEnd()}\n`);
  }

  // Markup into slots.
  const slotRe = /<!--@slot ([a-z0-9-]+)-->/g;
  const slots = new Map();
  for (const m of shell.matchAll(slotRe)) {
    if (slots.has(m[1])) problems.push(`shell.html: slot ${m[1]} appears twice`);
    slots.set(m[1], []);
  }
  for (const f of listFiles(path.join(srcDir, 'markup'), '.html')) {
    const text = fs.readFileSync(f, 'utf8');
    const m = /^\s*<!--@fill ([a-z0-9-]+)-->[ \t]*\r?\n?/.exec(text);
    if (!m) { problems.push(`${rel(f)}: must start with <!--@fill NAME-->`); continue; }
    if (!slots.has(m[1])) { problems.push(`${rel(f)}: fills unknown slot ${m[1]}`); continue; }
    const body = text.slice(m[0].length);
    if (/<script/i.test(body)) problems.push(`${rel(f)}: markup may hold no script element`);
    slots.get(m[1]).push(`<!-- ${rel(f)} -->\n${body.trimEnd()}\n`);
  }

  // Scripts.
  const scriptParts = [];
  const scripts = [];
  const owners = new Map();
  for (const f of listFiles(path.join(srcDir, 'scripts'), '.js')) {
    const text = fs.readFileSync(f, 'utf8');
    if (/<\/script/i.test(text)) problems.push(`${rel(f)}: contains </script`);
    let names = [];
    try {
      names = topLevelNames(text);
    } catch (e) {
      problems.push(`${rel(f)}: ${e.message}`);
    }
    for (const { name, line } of names) {
      const where = `${rel(f)}:${line}`;
      if (owners.has(name)) problems.push(`global name ${name} is declared in ${owners.get(name)} and ${where}`);
      else owners.set(name, where);
    }
    scripts.push({ file: rel(f), names: names.map((x) => x.name) });
    scriptParts.push({ file: rel(f), text: `// ---- ${rel(f)}\n${text.trimEnd()}\n;\n` });
  }
  const joinedScript = scriptParts.map((p) => p.text).join('');
  try {
    new vm.Script(joinedScript, { filename: 'webui-scripts.js' });
  } catch (e) {
    let where = '';
    const lineMatch = /webui-scripts\.js:(\d+)/.exec(String(e.stack));
    if (lineMatch) {
      let line = Number(lineMatch[1]);
      for (const p of scriptParts) {
        const lines = p.text.split('\n').length - 1;
        if (line <= lines) { where = ` in ${p.file} near line ${line - 1}`; break; }
        line -= lines;
      }
    }
    problems.push(`the joined script does not compile${where}: ${e.message}`);
  }

  let html = shell
    .replace('/*@styles*/', () => styleParts.join(''))
    .replace('//@scripts', () => joinedScript)
    .replace(slotRe, (_, name) => slots.get(name).join(''));

  // Element ids must be unique across the markup.
  const markupOnly = html.replace(/<script[\s\S]*?<\/script>/gi, '').replace(/<style[\s\S]*?<\/style>/gi, '');
  const seen = new Set();
  for (const m of markupOnly.matchAll(/\sid="([^"]+)"/g)) {
    if (seen.has(m[1])) problems.push(`element id ${m[1]} appears more than once`);
    seen.add(m[1]);
  }

  if (problems.length) throw new Error(`page sources have problems:\n  ${problems.join('\n  ')}`);
  return { html, scripts };
}

function main(argv) {
  const args = { src: path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'editor', 'webui'), out: null };
  for (let k = 0; k < argv.length; k++) {
    if (argv[k] === '--src') args.src = argv[++k];
    else if (argv[k] === '--out') args.out = argv[++k];
    else throw new Error(`unknown argument ${argv[k]}`);
  }
  if (!args.out) throw new Error('usage: build_webui.mjs [--src DIR] --out FILE');
  const { html } = joinPage(path.resolve(args.src));
  fs.mkdirSync(path.dirname(path.resolve(args.out)), { recursive: true });
  // Write through a temporary file so a failed build never leaves half a document.
  const tmp = `${args.out}.tmp`;
  fs.writeFileSync(tmp, html);
  fs.renameSync(tmp, args.out);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`build_webui: ${e.message}\n`);
    process.exit(1);
  }
}

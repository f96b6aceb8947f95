// Runs some of the page's script files in a plain Node context (no browser), for the pure
// functions among them. The files share one global scope as they do in the page; prelude
// is script text run first (stubs for what the files call but the test does not load);
// globals are values the context starts with (for example btoa).
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const scriptsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'editor', 'webui', 'scripts');

export function loadPageScripts(files, prelude = '', globals = {}) {
  const context = vm.createContext({ console, ...globals });
  if (prelude) vm.runInContext(prelude, context, { filename: 'prelude.js' });
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(scriptsDir, file), 'utf8'), context, { filename: file });
  }
  // Global lexical names (const, let) are reached by evaluating them by name.
  return (name) => vm.runInContext(name, context);
}

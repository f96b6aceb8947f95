// Starts the built host program, which runs the real processor and editor (in a window of
// its own under xvfb-run when that exists) in a fresh home, and reads the page address it
// prints. stop() closes its input, which makes it quit, and removes the home; state() asks the
// host for the processor's state and resolves with it as one line of XML; nextDialog()
// resolves with the title of the next file dialog the editor opens, and choose(path)
// answers it (an empty path cancels).
//
// options.files: {relative path: text} written into the home first. Unless it names its own,
// the service settings put every online service on 127.0.0.1, so no request leaves the
// machine. nextLaunch() resolves with the next address the editor opens "in the browser"
// (the host prints them instead of opening them).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// options.prepare(home) runs before the host starts, after the files are written (for files that
// are not text); options.loopback runs the processor's audio with the simulated interface (see
// the host).
const LOCAL_SERVICES = JSON.stringify({ siteUrl: 'http://127.0.0.1:9', t3kApiUrl: 'http://127.0.0.1:9/api/v1' });

export async function startEditorHost(buildDir, options = {}) {
  const program = path.join(buildDir, 'editor', 'zef_page_host');
  if (!fs.existsSync(program)) throw new Error(`${program} is missing: build the target zef_page_host`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zef-e2e-'));
  const files = { '.config/ZEFPlugin/service_config.json': LOCAL_SERVICES, ...(options.files || {}) };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, name)), { recursive: true });
    fs.writeFileSync(path.join(home, name), text);
  }
  if (options.prepare) await options.prepare(home);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share') };
  const withDisplay = spawnSync('sh', ['-c', 'command -v xvfb-run']).status === 0;
  const command = withDisplay ? 'xvfb-run' : program;
  // The host quits when its input closes, also when this process dies; the time limit only ends a
  // host that is somehow left over, so it is far longer than a test file can take on a busy machine.
  const hostArgs = ['--seconds', '3600'].concat(options.loopback ? ['--loopback'] : []);
  const args = withDisplay ? ['-a', program, '--view', ...hostArgs] : hostArgs;
  const host = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => host.once('exit', resolve));

  const stop = async () => {
    host.stdin.end(); // the host quits when its input closes
    const timer = setTimeout(() => host.kill('SIGKILL'), 20000);
    await ended;
    clearTimeout(timer);
    fs.rmSync(home, { recursive: true, force: true });
  };

  const lines = readline.createInterface({ input: host.stdout });
  const launched = [];
  const launchWaiters = [];
  // Callers waiting for the host's next "STATE" line, in order.
  const stateWaiters = [];
  // Dialog titles not yet asked for, and callers waiting for one.
  const dialogs = [];
  const dialogWaiters = [];
  lines.on('line', (line) => {
    if (line.startsWith('STATE ')) stateWaiters.shift()?.(line.slice(6));
    else if (line.startsWith('LAUNCH ')) {
      const waiter = launchWaiters.shift();
      if (waiter) waiter(line.slice(7).trim());
      else launched.push(line.slice(7).trim());
    }
    else if (line.startsWith('DIALOG ')) {
      const waiter = dialogWaiters.shift();
      if (waiter) waiter(line.slice(7));
      else dialogs.push(line.slice(7));
    }
  });
  const nextDialog = () => new Promise((resolve) => {
    if (dialogs.length) resolve(dialogs.shift());
    else dialogWaiters.push(resolve);
  });
  const choose = (path) => host.stdin.write('choose ' + (path || '') + '\n');
  const state = () => new Promise((resolve) => {
    stateWaiters.push(resolve);
    host.stdin.write('state\n');
  });
  const nextLaunch = () =>
    launched.length > 0 ? Promise.resolve(launched.shift()) : new Promise((resolve) => launchWaiters.push(resolve));
  try {
    const address = await new Promise((resolve, reject) => {
      // A first start fills a fresh library and starts the web view: on a busy machine that can
      // take a minute. Bounded only so that a broken start cannot hang the suite.
      const timer = setTimeout(() => reject(new Error('the host printed no page address')), 300000);
      ended.then((code) => reject(new Error(`the host ended early (${code})`)));
      lines.on('line', (line) => {
        if (line.startsWith('PAGE ')) {
          clearTimeout(timer);
          resolve(line.slice(5).trim());
        } else if (line.startsWith('MISSING')) {
          clearTimeout(timer);
          reject(new Error('the editor showed the missing panel'));
        }
      });
    });
    return { address, home, state, nextDialog, choose, stop, nextLaunch };
  } catch (e) {
    await stop();
    throw e;
  }
}

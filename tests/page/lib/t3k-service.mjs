// A loopback fake of the TONE3000 service for the page tests against the real editor: the
// sign-in's token exchange (with the PKCE proof), tone search, a tone's models and the model
// files, all on 127.0.0.1. signIn() plays the player's browser: it takes the address the
// editor "opens", checks it and sends the browser back to the editor's listener with a code.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';

// tones: [{id, title, gear, user, downloads, models: [{id, name, body}]}]
export async function startT3KService(tones) {
  const seen = [];
  let challenge = '';
  let base = '';
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url, base);
      seen.push({ method: req.method, path: url.pathname, auth: req.headers.authorization || '' });
      const json = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'POST' && url.pathname === '/api/v1/oauth/token') {
        const form = new URLSearchParams(body);
        const proof = crypto.createHash('sha256').update(form.get('code_verifier') || '').digest('base64url');
        if (form.get('grant_type') !== 'authorization_code' || form.get('code') !== 'fake-code' || proof !== challenge) {
          json(400, { error: 'invalid_grant' });
          return;
        }
        json(200, { access_token: 'fake-access', refresh_token: 'fake-refresh', expires_in: 3600 });
        return;
      }
      if (req.headers.authorization !== 'Bearer fake-access') {
        json(401, { error: 'unauthorized' });
        return;
      }
      const model = /^\/files\/(\d+)\.zef$/.exec(url.pathname);
      if (url.pathname === '/api/v1/tones/search') {
        json(200, {
          total: tones.length,
          total_pages: 1,
          page: 1,
          data: tones.map((t) => ({ id: t.id, title: t.title, gear: t.gear, user: { username: t.user },
            downloads_count: t.downloads || 0, models_count: t.models.length, irs_count: 0,
            a2_models_count: t.models.filter((m) => m.a2).length })),
        });
      } else if (url.pathname === '/api/v1/models') {
        const tone = tones.find((t) => String(t.id) === url.searchParams.get('tone_id'));
        if (!tone) json(404, { error: 'not found' });
        else json(200, { data: tone.models.map((m) => ({ id: m.id, name: m.name, size: 'standard',
          architecture_version: m.a2 ? 2 : 1, model_url: `${base}/files/${m.id}.zef` })) });
      } else if (model) {
        const found = tones.flatMap((t) => t.models).find((m) => String(m.id) === model[1]);
        if (!found) json(404, { error: 'not found' });
        else {
          res.writeHead(200, { 'content-type': 'application/octet-stream' });
          res.end(found.body);
        }
      } else {
        json(404, { error: 'not found' });
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;

  // The editor's home settings that point its TONE3000 client here.
  const files = { '.config/ZEFPlugin/service_config.json': JSON.stringify({ t3kApiUrl: base + '/api/v1' }) };

  // Clicks CONNECT on the page and answers the sign-in as the player's browser would.
  async function signIn(host, page) {
    const launched = host.nextLaunch();
    await page.click('#t3k-connect');
    const authorise = new URL(await launched);
    assert.equal(authorise.origin + authorise.pathname, base + '/api/v1/oauth/authorize');
    assert.equal(authorise.searchParams.get('code_challenge_method'), 'S256');
    challenge = authorise.searchParams.get('code_challenge');
    const back = new URL(authorise.searchParams.get('redirect_uri'));
    assert.equal(back.hostname, '127.0.0.1');
    back.searchParams.set('state', authorise.searchParams.get('state'));
    back.searchParams.set('code', 'fake-code');
    const status = await new Promise((resolve, reject) => {
      http.get(back.toString(), (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }).on('error', reject);
    });
    assert.equal(status, 200);
  }

  const stop = () => new Promise((resolve) => server.close(resolve));
  return { base, files, seen, signIn, stop };
}

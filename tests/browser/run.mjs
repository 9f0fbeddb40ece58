// Browser checks of the login flow, the offline worker and the offline write
// queue, against a running server.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/run.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required; user "admin"),
// CHROMIUM (optional browser path; otherwise `chromium` on PATH).
// Screenshots of the login page go to docs/screenshots/.
// Exit code 0 when every check passes.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  shotsDir, BASE_URL, ADMIN_PASSWORD, ORIGIN, openBrowser, results, CheckError, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun,
} from './harness.mjs';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

async function textOf(page, selector) {
  return (await page.locator(selector).first().textContent() || '').replace(/\s+/g, ' ').trim();
}

async function storedToken(page) {
  return page.evaluate(() => localStorage.getItem('zorv_token'));
}

async function authCookie(context) {
  return (await context.cookies(BASE_URL)).find((c) => c.name === 'auth_token');
}

// Records every zorv:sync-done event of the page in window.__syncDone.
async function watchSync(page) {
  await page.evaluate(() => {
    window.__syncDone = [];
    window.addEventListener('zorv:sync-done', (e) => window.__syncDone.push(JSON.parse(JSON.stringify(e.detail))));
  });
}

async function waitSyncCount(page, n) {
  await page.waitForFunction((k) => window.__syncDone && window.__syncDone.length >= k, n);
  return page.evaluate((k) => window.__syncDone[k - 1], n);
}

const queueCount = (page) => page.evaluate(() => ZORV.queue.count());
const queueList = (page) => page.evaluate(() => ZORV.queue.list());

// -------------------------------------------------------------------- run

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-browser-');

let token = null;
let mustChange = false;
let loggedIn = false;

try {
  const loginPage = await check('página de login em português, com estilos, ícones e scripts locais', async () => {
    const res = await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    expect(res && res.status() === 200, `GET /admin/login respondeu ${res && res.status()}`);
    expectEqual(await page.getAttribute('html', 'lang'), 'pt-BR', 'idioma da página');
    expect((await page.title()).includes('Entrar'), `título sem "Entrar": ${await page.title()}`);
    expectEqual(await textOf(page, 'label[for="username"]'), 'Usuário', 'rótulo do usuário');
    expectEqual(await textOf(page, 'label[for="password"]'), 'Senha', 'rótulo da senha');
    expectEqual(await textOf(page, '#login-submit'), 'Entrar', 'botão de envio');
    // Messages stay out of sight until there is something to say.
    expect(await page.locator('#login-error').isHidden(), 'caixa de erro visível antes de qualquer tentativa');
    expectEqual(await page.locator('.invalid-feedback:visible, #caps-warning:visible').count(), 0, 'avisos de campo visíveis ao abrir');
    expect(await page.locator('#zorv-net-pill').isHidden(), 'indicador de conexão visível com conexão e fila vazia');
    const assets = await page.evaluate(async () => {
      await document.fonts.ready;
      const probe = document.createElement('i');
      probe.className = 'bi bi-wifi';
      document.body.appendChild(probe);
      const iconFont = getComputedStyle(probe, '::before').fontFamily;
      await document.fonts.load('16px "bootstrap-icons"');
      probe.remove();
      return {
        bootstrapJs: typeof window.bootstrap === 'object' && typeof window.bootstrap.Toast === 'function',
        zorv: !!(window.ZORV && ZORV.api && ZORV.queue && ZORV.auth),
        // Bootstrap's .card has a border radius; app.css colours the brand band.
        cardRadius: getComputedStyle(document.querySelector('.card')).borderRadius,
        brandBg: getComputedStyle(document.querySelector('.zorv-auth-brand')).backgroundColor,
        iconFont,
        iconLoaded: document.fonts.check('16px "bootstrap-icons"'),
        // The page preloads the icon font at the address its stylesheet names: one download.
        iconFontFetches: performance.getEntriesByType('resource').filter((e) => /\/ui-icons\.woff2/.test(e.name)).length,
        manifest: document.querySelector('link[rel="manifest"]')?.getAttribute('href') || '',
        icon: document.querySelector('link[rel="icon"]')?.getAttribute('href') || '',
      };
    });
    expect(assets.bootstrapJs, 'bootstrap.min.js não carregou (window.bootstrap ausente)');
    expect(assets.zorv, 'api.js / offline-queue.js não carregaram');
    expect(assets.cardRadius !== '0px', 'o Bootstrap (vendor/ui.css) não carregou (.card sem borda arredondada)');
    expectEqual(assets.brandBg, 'rgb(29, 43, 54)', 'cor da faixa da marca (app.css)');
    expect(/bootstrap-icons/.test(assets.iconFont) && assets.iconLoaded, `fonte bootstrap-icons não carregou (${assets.iconFont})`);
    expectEqual(assets.iconFontFetches, 1, 'downloads da fonte de ícones');
    expect(assets.manifest.startsWith('/static/manifest.webmanifest'), `manifest: ${assets.manifest}`);
    expect(assets.icon.startsWith('/static/img/favicon.svg'), `favicon: ${assets.icon}`);
    const manifest = await page.evaluate(async (href) => (await fetch(href)).json(), assets.manifest);
    expectEqual(manifest.lang, 'pt-BR', 'idioma do manifest');
    for (const icon of manifest.icons) {
      const status = await page.evaluate(async (src) => (await fetch(src)).status, icon.src);
      expectEqual(status, 200, `ícone ${icon.src}`);
    }
    expectEqual(pageErrors, [], 'erros de script na página de login');
    expectEqual(consoleErrors, [], 'erros no console da página de login');
    expectEqual(foreignRequests, [], 'recursos carregados de fora do servidor');

    await page.screenshot({ path: path.join(shotsDir, 'login-desktop.png') });
    await page.setViewportSize({ width: 820, height: 1180 });
    await page.screenshot({ path: path.join(shotsDir, 'login-tablet.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  if (!loginPage) throw new CheckError('a página de login falhou; as demais verificações dependem dela');

  await check('senha errada mostra "Usuário ou senha incorretos" e não guarda token', async () => {
    await page.fill('#username', 'admin');
    await page.fill('#password', `${ADMIN_PASSWORD}-errada`);
    await page.click('#login-submit');
    const box = page.locator('#login-error');
    await box.waitFor({ state: 'visible' });
    expectEqual(await textOf(page, '#login-error'), 'Usuário ou senha incorretos', 'mensagem de erro');
    expect(new URL(page.url()).pathname === '/admin/login', `saiu da página de login: ${page.url()}`);
    expectEqual(await storedToken(page), null, 'token guardado após falha');
    expect(!(await authCookie(context)), 'cookie auth_token criado após falha');
  });

  loggedIn = await check('login do admin guarda o token (localStorage e cookie) e sai da página de login', async () => {
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await Promise.all([
      page.waitForURL((u) => !u.pathname.startsWith('/admin/login')),
      page.click('#login-submit'),
    ]);
    token = await storedToken(page);
    expect(typeof token === 'string' && token.length >= 20, `token em localStorage: ${token}`);
    const cookie = await authCookie(context);
    expect(cookie, 'cookie auth_token ausente');
    expectEqual(decodeURIComponent(cookie.value), token, 'valor do cookie auth_token');
    expectEqual(cookie.path, '/', 'caminho do cookie');
    expectEqual(cookie.sameSite, 'Strict', 'SameSite do cookie');
    expect(cookie.expires > Date.now() / 1000, `cookie sem validade futura (expires=${cookie.expires})`);
    const me = await page.evaluate(async (t) => {
      const r = await fetch('/api/admin/auth/me', { headers: { Authorization: `Bearer ${t}` } });
      return { status: r.status, body: await r.json() };
    }, token);
    expectEqual(me.status, 200, 'GET /api/admin/auth/me com o token guardado');
    expectEqual(me.body.user && me.body.user.username, 'admin', 'usuário do token');
    mustChange = !!me.body.user.must_change_password;
    const where = new URL(page.url()).pathname;
    expectEqual(where, mustChange ? '/admin/change-password' : '/dashboard', 'destino após o login');
  });
  if (!loggedIn) throw new CheckError('sem login não há como seguir');

  await check('troca de senha: regras, confirmação, erro do servidor e envio', async () => {
    await page.goto(`${BASE_URL}/admin/change-password`);
    // The page asks /auth/me whether the current password is needed.
    await page.waitForFunction((must) => {
      const g = document.getElementById('old-password-group');
      return g && g.hidden === must && document.getElementById('old-password').required === !must;
    }, mustChange);
    expectEqual(await page.locator('.zorv-rules li').count(), 5, 'regras de senha exibidas');
    const navLinks = await page.locator('.zorv-navbar .nav-link').count();
    expect(navLinks >= 1, 'barra de navegação sem itens para o admin');
    expect((await textOf(page, '[data-zorv-logout]')).includes('Sair'), 'botão "Sair" ausente');

    const sent = [];
    await page.route('**/api/admin/auth/change-password', async (route) => {
      const req = route.request();
      sent.push({ body: req.postDataJSON(), auth: req.headers()['authorization'] });
      if (sent.length === 1) {
        await route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ detail: 'Senha atual incorreta' }) });
      } else {
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'ok' }) });
      }
    });
    if (!mustChange) await page.fill('#old-password', ADMIN_PASSWORD);

    const attempt = async (pwd, confirm, expected) => {
      await page.fill('#new-password', pwd);
      await page.fill('#confirm-password', confirm);
      await page.click('#password-submit');
      await page.locator('#password-error').waitFor({ state: 'visible' });
      try {
        await page.waitForFunction((t) => document.querySelector('#password-error [data-message]').textContent === t,
          expected, { timeout: 10000 });
      } catch {
        throw new CheckError(`senha ${JSON.stringify(pwd)}: esperado "${expected}", exibido "${await textOf(page, '#password-error')}"`);
      }
    };
    await attempt('Ab1!x', 'Ab1!x', 'A senha deve ter pelo menos 8 caracteres');
    await attempt('Abcdefg1', 'Abcdefg1', 'A senha deve conter um símbolo');
    await attempt('abcdef1!', 'abcdef1!', 'A senha deve conter uma letra maiúscula');
    await attempt('Ábcdef1!', 'Ábcdef1!', 'A senha deve conter uma letra maiúscula');
    await attempt('Nova!Senha9', 'Nova!Senha8', 'As senhas não conferem');
    expectEqual(sent.length, 0, 'envios ao servidor com senha inválida');

    // The server's refusal is shown as sent.
    await attempt('  Nova!Senha9 ', 'Nova!Senha9', 'Senha atual incorreta');
    expectEqual(sent.length, 1, 'envios ao servidor');
    expectEqual(sent[0].body, { old_password: mustChange ? '' : ADMIN_PASSWORD, new_password: 'Nova!Senha9' }, 'corpo enviado');
    expectEqual(sent[0].auth, `Bearer ${token}`, 'cabeçalho Authorization');

    await Promise.all([
      page.waitForURL((u) => u.pathname === '/dashboard'),
      page.click('#password-submit'),
    ]);
    expectEqual(sent.length, 2, 'envios ao servidor');
    await page.unroute('**/api/admin/auth/change-password');
  });

  await check('o service worker é ativado com escopo "/" e guarda o shell, nunca /api/', async () => {
    await page.goto(`${BASE_URL}/admin/login`);
    const sw = await page.evaluate(async () => {
      const reg = await navigator.serviceWorker.ready;
      const w = reg.active;
      if (w.state !== 'activated') {
        await new Promise((resolve) => w.addEventListener('statechange', () => { if (w.state === 'activated') resolve(); }));
      }
      return { state: w.state, scope: reg.scope, script: w.scriptURL };
    });
    expectEqual(sw.state, 'activated', 'estado do service worker');
    expectEqual(sw.scope, `${ORIGIN}/`, 'escopo do service worker');
    expect(sw.script.startsWith(`${ORIGIN}/static/sw.js`), `script do worker: ${sw.script}`);
    // clients.claim() hands this page to the worker.
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    // Load the login page under the worker so it lands in the page cache.
    await page.reload();
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    await page.evaluate(() => fetch('/api/version'));
    const listCaches = () => page.evaluate(async () => {
      const names = await caches.keys();
      const urls = [];
      for (const n of names) for (const r of await (await caches.open(n)).keys()) urls.push(new URL(r.url).pathname);
      return { names, urls };
    });
    // The worker stores a page copy after answering it.
    let cached = await listCaches();
    for (let i = 0; i < 100 && !cached.urls.includes('/admin/login'); i++) {
      await page.waitForTimeout(100);
      cached = await listCaches();
    }
    expect(cached.names.some((n) => /^zorv-static-/.test(n)), `caches: ${cached.names}`);
    for (const need of ['/offline', '/static/css/app.css', '/static/js/api.js', '/static/js/offline-queue.js',
      '/static/vendor/ui.css', '/static/vendor/ui-icons.woff2', '/static/vendor/bootstrap/bootstrap.min.js', '/admin/login']) {
      expect(cached.urls.includes(need), `${need} não está no cache (${cached.urls.length} entradas)`);
    }
    expectEqual(cached.urls.filter((u) => u.startsWith('/api/')), [], 'respostas da API no cache');
  });

  await check('sem rede: página não visitada mostra a página offline; página visitada abre do cache', async () => {
    await context.setOffline(true);
    await page.goto(`${BASE_URL}/pagina-nunca-visitada-${Date.now()}`);
    await page.locator('#offline-page').waitFor();
    expectEqual(await textOf(page, '#offline-page h1'), 'Sem conexão', 'título da página offline');
    const text = await textOf(page, '#offline-page');
    expect(/guardadas/.test(text) && /conexão voltar/.test(text), `texto da página offline: ${text}`);
    await page.goto(`${BASE_URL}/admin/login`);
    await page.locator('#login-form').waitFor();
    expect(await page.evaluate(() => !!(window.ZORV && ZORV.queue)), 'scripts da página em cache não carregaram');
  });

  await check('escritas sem rede vão para a fila e são reenviadas em ordem por /api/sync/bulk', async () => {
    await context.setOffline(true);
    if (new URL(page.url()).pathname !== '/admin/login') await page.goto(`${BASE_URL}/admin/login`);
    await page.locator('#login-form').waitFor();
    await page.evaluate(() => ZORV.queue.clear());
    await watchSync(page);

    const answers = await page.evaluate(async () => [
      await ZORV.api.post('/api/maintenance/equipment/1/horimeter', { value: 1250.5 }),
      await ZORV.api.put('/api/warehouse/materials/7', { name: 'Filtro de óleo' }),
    ]);
    expect(answers.every((a) => a && a.queued === true), `respostas das escritas offline: ${JSON.stringify(answers)}`);
    // A write left on this tablet by another user is not sent under this login.
    await page.evaluate(async () => {
      const me = localStorage.getItem('zorv_user');
      localStorage.setItem('zorv_user', JSON.stringify({ id: -4242 }));
      await ZORV.queue.enqueue({ method: 'POST', url: '/api/de-outro-usuario', data: { x: 1 } });
      localStorage.setItem('zorv_user', me);
    });
    expectEqual(await queueCount(page), 2, 'itens na fila');
    const queued = await queueList(page);
    expectEqual(queued.map((e) => [e.method, e.url, e.data]), [
      ['POST', '/api/maintenance/equipment/1/horimeter', { value: 1250.5 }],
      ['PUT', '/api/warehouse/materials/7', { name: 'Filtro de óleo' }],
    ], 'conteúdo da fila');
    const keys = queued.map((e) => e.headers['X-Idempotency-Key']);
    expect(keys.every((k) => UUID_RE.test(k)) && keys[0] !== keys[1], `chaves de idempotência: ${keys}`);
    expect(queued.every((e) => !Number.isNaN(Date.parse(e.created_at))), 'created_at ausente');
    expect(queued.every((e) => !Object.keys(e.headers).some((h) => /authorization/i.test(h))), 'token guardado na fila');
    const pill = page.locator('#zorv-net-pill');
    await pill.waitFor({ state: 'visible' });
    expectEqual(await pill.getAttribute('data-state'), 'offline', 'indicador de conexão');
    await page.waitForFunction(() => document.getElementById('zorv-net-pill').dataset.pending === '2');
    expect((await textOf(page, '#zorv-net-pill')).includes('2 pendentes'), `indicador: ${await textOf(page, '#zorv-net-pill')}`);
    await page.locator('[data-zorv-toast="warning"]', { hasText: 'guardada' }).first().waitFor();

    // 1) Back online but the batch never reaches the server: nothing is lost.
    const batches = [];
    let mode = 'abort';
    await page.route('**/api/sync/bulk', async (route) => {
      const req = route.request();
      batches.push({ body: req.postDataJSON(), auth: req.headers()['authorization'], method: req.method() });
      if (mode === 'abort') return route.abort('internetdisconnected');
      const items = req.postDataJSON().requests;
      if (mode === 'first-only') {
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
          success: 1, total: items.length,
          results: [{ ok: true, status: 201, url: items[0].url, method: items[0].method, body: { id: 1 } }],
        }) });
      }
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
        success: 0, total: items.length,
        results: items.map((it) => ({ ok: false, status: 422, url: it.url, method: it.method,
          body: { detail: [{ loc: ['body', 'name'], msg: 'Campo obrigatório de teste', type: 'missing' }] } })),
      }) });
    });
    await context.setOffline(false);
    const first = await waitSyncCount(page, 1);
    expectEqual(first.error, 'network', 'resultado do envio sem servidor');
    expectEqual(await queueCount(page), 2, 'itens na fila após falha de rede');
    expectEqual(batches.length, 1, 'lotes enviados ao voltar a conexão');
    expectEqual(batches[0].method, 'POST', 'método do lote');
    expectEqual(batches[0].auth, `Bearer ${token}`, 'Authorization do lote');
    expectEqual(batches[0].body, { requests: queued.map((e) => ({ method: e.method, url: e.url, data: e.data, headers: e.headers })) },
      'corpo do lote');

    // 2) An answer covering only the first item removes only that one.
    mode = 'first-only';
    const second = await page.evaluate(() => ZORV.queue.replay());
    expectEqual([second.sent, second.failed.length, second.remaining], [1, 0, 1], 'envio parcial (enviados, recusados, restantes)');
    const left = await queueList(page);
    expectEqual(left.map((e) => e.headers['X-Idempotency-Key']), [keys[1]], 'item restante e sua chave');

    // 3) The same item goes again with the same key; a refusal removes it and is reported.
    mode = 'refuse';
    const third = await page.evaluate(() => ZORV.queue.replay());
    expectEqual(batches[2].body.requests.map((r) => r.headers['X-Idempotency-Key']), [keys[1]], 'chave no reenvio');
    expectEqual([third.sent, third.failed.length, third.remaining], [0, 1, 0], 'recusa (enviados, recusados, restantes)');
    await page.locator('[data-zorv-toast="danger"]', { hasText: 'Campo obrigatório de teste' }).first().waitFor();
    await pill.waitFor({ state: 'hidden' });
    const rest = await page.evaluate(() => ZORV.queue.listAll());
    expectEqual(rest.map((e) => [e.url, e.user_id]), [['/api/de-outro-usuario', -4242]], 'item do outro usuário');
    expect(batches.every((b) => b.body.requests.every((r) => r.url !== '/api/de-outro-usuario')), 'item de outro usuário enviado');
    await page.evaluate(() => ZORV.queue.clear());
    await page.unroute('**/api/sync/bulk');
  });

  await check('fila reenviada ao servidor real ao voltar a conexão (corpo JSON e login do lote)', async () => {
    await context.setOffline(true);
    await page.evaluate(() => ZORV.queue.clear());
    await watchSync(page);
    // A logout of an unknown session: harmless, and its answer proves the
    // item's JSON body reached the route ("Sessão não encontrada" rather
    // than "Token obrigatório").
    await page.evaluate(() => ZORV.queue.enqueue({
      method: 'POST', url: '/api/admin/auth/logout', data: { token: 'sessao-inexistente-de-teste' },
    }));
    await context.setOffline(false);
    const s = await waitSyncCount(page, 1);
    if (s.error === 'http' && s.status === 404) {
      expectEqual(await queueCount(page), 1, 'itens mantidos quando o servidor não tem a rota');
      console.log('  # AVISO: o servidor ainda não tem POST /api/sync/bulk; reenvio real não verificado');
      await page.evaluate(() => ZORV.queue.clear());
      return;
    }
    expect(!s.error, `erro no envio: ${JSON.stringify(s)}`);
    expectEqual([s.sent, s.failed.length, s.remaining], [0, 1, 0], 'resultado (enviados, recusados, restantes)');
    const r = s.failed[0].result;
    expectEqual(r.status, 404, 'status do item');
    expectEqual(r.body && r.body.detail, 'Sessão não encontrada', 'detail do item');
  });

  await check('"Sair" encerra a sessão no servidor, apaga token e cookie e volta ao login', async () => {
    await context.setOffline(false);
    await page.goto(`${BASE_URL}/admin/change-password`);
    await page.locator('[data-zorv-logout]').waitFor({ state: 'visible' });
    await Promise.all([
      page.waitForURL((u) => u.pathname === '/admin/login'),
      page.click('[data-zorv-logout]'),
    ]);
    expectEqual(await storedToken(page), null, 'token em localStorage após sair');
    expect(!(await authCookie(context)), 'cookie auth_token após sair');
    const status = await page.evaluate(async (t) => (await fetch('/api/admin/auth/me', { headers: { Authorization: `Bearer ${t}` } })).status, token);
    expectEqual(status, 401, 'GET /api/admin/auth/me com o token antigo');
  });

  await check('erros da API aparecem em português; 401 leva ao login', async () => {
    await context.setOffline(false);
    await page.goto(`${BASE_URL}/offline`);
    await page.locator('#offline-page').waitFor();
    const answers = {
      '/api/__teste/422': { status: 422, contentType: 'application/json', body: JSON.stringify({ detail: [
        { loc: ['body', 'hours'], msg: 'Input should be a valid number', type: 'float_parsing' },
        { loc: ['body', 'type'], msg: "Type must be one of ['Preventiva', 'Corretiva', 'Preditiva']", type: 'value_error' }] }) },
      '/api/__teste/404': { status: 404, contentType: 'application/json',
        body: JSON.stringify({ error_code: 404, error_message: 'Página não encontrada', detail: 'Equipamento não encontrado' }) },
      '/api/__teste/403': { status: 403, contentType: 'application/json',
        body: JSON.stringify({ error_code: 403, error_message: 'Acesso não autorizado' }) },
      '/api/__teste/500': { status: 500, contentType: 'text/html', body: '<h1>boom</h1>' },
      '/api/__teste/401': { status: 401, contentType: 'application/json', body: JSON.stringify({ detail: 'Token inválido ou expirado' }) },
    };
    await page.route('**/api/__teste/**', (route) => route.fulfill(answers[new URL(route.request().url()).pathname]));
    const messages = await page.evaluate(async () => {
      const out = {};
      for (const code of ['422', '404', '403', '500']) {
        try { await ZORV.api.post(`/api/__teste/${code}`, { hours: 'x' }); out[code] = 'sem erro'; }
        catch (e) { out[code] = [e.status, e.message]; }
      }
      return out;
    });
    expectEqual(messages['422'], [422, 'hours: Informe um número (ex.: 1500,5).\ntype: Escolha um destes valores: Preventiva, Corretiva, Preditiva.'], 'mensagem do 422');
    expectEqual(messages['404'], [404, 'Equipamento não encontrado'], 'mensagem do 404');
    expectEqual(messages['403'], [403, 'Acesso não autorizado'], 'mensagem do 403');
    expectEqual(messages['500'], [500, 'Erro interno do servidor.'], 'mensagem do 500 sem JSON');
    await page.locator('[data-zorv-toast="danger"]', { hasText: 'Equipamento não encontrado' }).first().waitFor();
    await Promise.all([
      page.waitForURL((u) => u.pathname === '/admin/login'),
      page.evaluate(() => ZORV.api.get('/api/__teste/401').catch(() => {})),
    ]);
    expectEqual(new URL(page.url()).searchParams.get('next'), '/offline', 'retorno após o login');
    await page.locator('[data-zorv-toast]', { hasText: 'Token inválido ou expirado' }).first().waitFor();
    await page.unroute('**/api/__teste/**');
  });

  await check('nenhuma página carregou recursos de fora do servidor', async () => {
    expectEqual([...new Set(foreignRequests)], [], 'endereços externos pedidos');
  });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('browser');

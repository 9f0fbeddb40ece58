// The API document and its page against a running server: /api/openapi.json passes an
// OpenAPI validator (the 3.1 schema, every $ref resolvable), and /api/docs, reached from the
// administration menu, lists its routes (searchable) and opens the vendored Swagger UI on
// demand, whose "Try it out" calls go with the session's login.
//
//   BASE_URL=http://127.0.0.1:18123 ADMIN_PASSWORD='…' node tests/browser/api_docs.mjs
//
// Environment: BASE_URL (required), ADMIN_PASSWORD (required), CHROMIUM (optional browser
// path; otherwise `chromium` on PATH). Exit code 0 when every check passes.

import { Validator } from '@seriousme/openapi-schema-validator';

import {
  BASE_URL, ADMIN_PASSWORD, openBrowser, expect, expectEqual, check, reportInterruption, closeBrowser, finishRun, fail, checkCleanRun,
} from './harness.mjs';

if (!ADMIN_PASSWORD) fail('ADMIN_PASSWORD ausente');

const { context, page, profileDir, pageErrors, consoleErrors, foreignRequests } = await openBrowser('zorv-api-docs-');

try {
  await check('o documento OpenAPI passa no validador', async () => {
    const res = await fetch(`${BASE_URL}/api/openapi.json`);
    expectEqual(res.status, 200, 'status de /api/openapi.json');
    const doc = await res.json();
    expectEqual(doc.openapi, '3.1.0', 'versão do documento');
    const validator = new Validator();
    const result = await validator.validate(doc);
    expect(result.valid, result.valid ? "" : `documento inválido: ${JSON.stringify(result.errors, null, 1).slice(0, 2000)}`);
    // Every reference inside the document resolves.
    validator.resolveRefs();
  });

  await check('o menu de administração leva à página da API, que mostra as rotas', async () => {
    await page.goto(`${BASE_URL}/admin/login`, { waitUntil: 'load' });
    await page.fill('#username', 'admin');
    await page.fill('#password', ADMIN_PASSWORD);
    await page.click('#login-submit');
    await page.waitForURL((u) => new URL(u).pathname !== '/admin/login');
    // The dashboard an administrator lands on without a company is not this page's business.
    await page.goto(`${BASE_URL}/admin/`, { waitUntil: 'load' });
    consoleErrors.length = 0;
    await page.locator('a[href="/api/docs"]').first().click();
    await page.waitForURL((u) => new URL(u).pathname === '/api/docs');
    // The list of routes comes with the page; the explorer's bundle is not loaded yet.
    const tags = await page.locator('#api-index .zorv-api-tag').allTextContents();
    expect(tags.some((t) => t.includes('maintenance')), `grupos de rotas: ${tags.join(', ')}`);
    const me = page.locator('#api-index a.zorv-api-op[data-operation="get_api_admin_auth_me"]');
    expectEqual((await me.textContent()).replace(/\s+/g, ' ').trim().slice(0, 22), 'GET /api/admin/auth/me', 'rota na lista');
    expect(await page.evaluate(() => typeof window.SwaggerUIBundle === 'undefined'), 'o explorador carregou antes de ser pedido');
  });

  await check('a busca da lista filtra as rotas', async () => {
    const shown = () => page.locator('#api-index a.zorv-api-op:visible').count();
    const all = await shown();
    await page.fill('#api-search', 'get auth/me');
    expectEqual(await shown(), 1, 'rotas com "get auth/me"');
    expectEqual(await page.locator('#api-index .zorv-api-group:visible').count(), 1, 'grupos com "get auth/me"');
    await page.fill('#api-search', 'nenhuma-rota-tem-isto');
    expectEqual(await shown(), 0, 'rotas sem resultado');
    expect(await page.locator('#api-none').isVisible(), 'aviso de nenhuma rota ausente');
    await page.fill('#api-search', '');
    expectEqual(await shown(), all, 'rotas com a busca vazia');
  });

  await check('"Abrir explorador interativo" mostra o documento no Swagger UI', async () => {
    await page.click('#api-explorer-open');
    await page.waitForSelector('#swagger-ui .opblock-tag', { timeout: 30000 });
    const tags = await page.locator('#swagger-ui .opblock-tag').allTextContents();
    expect(tags.some((t) => t.includes('maintenance')), `grupos de rotas: ${tags.join(', ')}`);
    await page.click('#api-explorer-close');
    expect(await page.locator('#api-index').isVisible(), 'a lista de rotas não voltou');
  });

  await check('uma rota da lista abre o explorador nela, e "Try it out" a chama com o login da sessão', async () => {
    await page.fill('#api-search', 'auth/me');
    await page.locator('#api-index a.zorv-api-op[data-operation="get_api_admin_auth_me"]').click();
    const block = page.locator('#operations-admin-get_api_admin_auth_me');
    await block.locator('button.try-out__btn').click();
    await block.locator('button.execute').click();
    await block.locator('.live-responses-table tbody .response-col_status').first().waitFor();
    const status = (await block.locator('.live-responses-table tbody .response-col_status').first().textContent()).trim();
    expectEqual(status, '200', 'status da chamada');
    const body = await block.locator('.live-responses-table .highlight-code').first().textContent();
    expect(body.includes('"admin"'), `resposta sem o usuário: ${body.slice(0, 200)}`);
  });

  await check('um endereço com a rota abre o explorador nela', async () => {
    await page.goto(`${BASE_URL}/admin/`, { waitUntil: 'load' });
    await page.goto(`${BASE_URL}/api/docs#/admin/get_api_admin_auth_me`, { waitUntil: 'load' });
    await page.locator('#operations-admin-get_api_admin_auth_me button.try-out__btn').waitFor({ timeout: 30000 });
    expect(await page.locator('#api-index').isHidden(), 'a lista de rotas continua à vista');
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('api_docs');

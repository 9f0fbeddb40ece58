// The API document and its page against a running server: /api/openapi.json passes an
// OpenAPI validator (the 3.1 schema, every $ref resolvable), and /api/docs, reached from the
// administration menu, shows it with the vendored Swagger UI, whose "Try it out" calls go
// with the session's login.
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
    await page.waitForSelector('#swagger-ui .opblock-tag', { timeout: 30000 });
    const tags = await page.locator('#swagger-ui .opblock-tag').allTextContents();
    expect(tags.some((t) => t.includes('maintenance')), `grupos de rotas: ${tags.join(', ')}`);
  });

  await check('"Try it out" chama a rota com o login da sessão', async () => {
    await page.locator('#swagger-ui .opblock-tag', { hasText: 'admin' }).first().click();
    const block = page.locator('#operations-admin-get_api_admin_auth_me');
    await block.locator('.opblock-summary').click();
    await block.locator('button.try-out__btn').click();
    await block.locator('button.execute').click();
    await block.locator('.live-responses-table tbody .response-col_status').first().waitFor();
    const status = (await block.locator('.live-responses-table tbody .response-col_status').first().textContent()).trim();
    expectEqual(status, '200', 'status da chamada');
    const body = await block.locator('.live-responses-table .highlight-code').first().textContent();
    expect(body.includes('"admin"'), `resposta sem o usuário: ${body.slice(0, 200)}`);
  });

  await checkCleanRun({ pageErrors, consoleErrors, foreignRequests });
} catch (err) {
  reportInterruption(err);
} finally {
  await closeBrowser(context, profileDir);
}

finishRun('api_docs');

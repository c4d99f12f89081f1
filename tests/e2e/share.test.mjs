// The share dialog in Chromium: opened as the vehicle page's button would, a role change is
// stored at once, a refused one shows the answer and puts the select back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage, openDialog, sql, startServer } from './harness.mjs';

describe('the share dialog', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('a change is stored at once; a refused one is shown and undone', async () => {
    const car = sql(server, 'select id from cars order by id limit 1');
    sql(server, "insert into profiles (id, name) values ('anna', 'Anna')");
    const { context, page } = await openCarPage(browser, server, car);

    const dialog = await openDialog(page, `/api/cars/${car}/share`, 'share-modal');
    const select = dialog.locator('.share-row', { hasText: 'Anna' }).locator('select');
    assert.equal(await dialog.locator('.share-row').count(), 1, 'the owner has no row');
    assert.equal(await select.inputValue(), 'none');
    // Picks a role and waits for the answer: stored, or a refusal in the error line.
    const line = dialog.locator('p.form-error');
    const choose = async (role) => {
      await select.selectOption(role);
      await page.waitForFunction(
        (role) => {
          const s = document.querySelector('#share-modal select');
          const p = document.querySelector('#share-modal .form-error');
          return s.dataset.role === role || !p.hidden;
        },
        role,
      );
    };
    await choose('editor');
    assert.equal(await line.isVisible(), false);
    assert.equal(sql(server, `select role from car_shares where car_id = '${car}' and profile_id = 'anna'`), 'editor');

    // The vehicle goes to another owner meanwhile: the next change is refused and undone.
    sql(server, `update cars set owner_profile_id = 'anna' where id = '${car}'`);
    await choose('viewer');
    assert.equal(await line.textContent(), 'Not found');
    assert.equal(await select.inputValue(), 'editor', 'the select shows the role it had');
    assert.ok(await dialog.evaluate((d) => d.open));

    await dialog.getByRole('button', { name: 'Fertig' }).click();
    assert.equal(await dialog.evaluate((d) => d.open), false);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});

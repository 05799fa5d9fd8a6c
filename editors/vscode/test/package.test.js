// What `vsce package` puts into the .vsix: the files the editor loads and
// the client's runtime dependencies, none of the tests or the tools.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { EXTENSION } = require('./support');

function packagedFiles() {
  const vsce = path.join(EXTENSION, 'node_modules', '.bin', 'vsce');
  const out = execFileSync(vsce, ['ls'], { cwd: EXTENSION, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return out.split('\n').map((l) => l.trim()).filter(Boolean);
}

test('the package holds the manifest, grammar, configuration, client and its dependencies only', () => {
  const files = packagedFiles();
  const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package.json'), 'utf8'));
  const wanted = [
    'package.json', 'README.md', manifest.contributes.languages[0].configuration,
    manifest.contributes.grammars[0].path, manifest.main, 'src/server.js',
  ].map((f) => path.normalize(f));
  assert.deepEqual(wanted.filter((f) => !files.includes(f)), []);
  const unwanted = files.filter((f) => f.startsWith('test/') || f.startsWith('.') || f.endsWith('.vsix') ||
    /^node_modules\/(vscode-textmate|vscode-oniguruma|@vscode\/vsce)\//.test(f));
  assert.deepEqual(unwanted, []);
  // Whatever the client requires at run time (the editor gives `vscode`)
  // resolves to a packaged file.
  for (const source of files.filter((f) => f.startsWith('src/'))) {
    const text = fs.readFileSync(path.join(EXTENSION, source), 'utf8');
    for (const [, request] of text.matchAll(/require\('([^']+)'\)/g)) {
      if (request === 'vscode' || request.startsWith('node:')) continue;
      const resolved = path.relative(EXTENSION, require.resolve(request, { paths: [path.join(EXTENSION, path.dirname(source))] }));
      assert.ok(files.includes(resolved), `${source} requires ${request} (${resolved}), which is not packaged`);
    }
  }
});

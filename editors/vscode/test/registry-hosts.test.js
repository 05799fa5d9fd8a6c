// No committed file of the project names a package registry's host: the
// lock file keeps versions and hashes only (.npmrc), and no other file
// carries the host npm resolves from or any other `registry.` host.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { EXTENSION, REPOSITORY } = require('./support');

// The files git tracks; where git cannot read the checkout (a worktree
// whose repository lies outside the toolchain root), every file but what
// the .gitignore files leave out: builds, installed modules, caches.
function committedFiles() {
  try {
    const out = execFileSync('git', ['ls-files', '-z'], { cwd: REPOSITORY, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return out.split('\0').filter(Boolean).filter((f) => fs.existsSync(path.join(REPOSITORY, f)));
  } catch {
    const ignored = (name) => name === '.git' || name === 'node_modules' || name === '__pycache__' ||
      name.startsWith('build') || name === 'dist' || name.endsWith('.vsix') || name.endsWith('.pyc') || name.endsWith('.egg-info');
    const walk = (dir) => fs.readdirSync(path.join(REPOSITORY, dir), { withFileTypes: true })
      .filter((e) => !ignored(e.name))
      .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : e.isFile() ? [path.join(dir, e.name)] : []));
    return walk('');
  }
}

function configuredRegistryHost() {
  const npm = process.env.npm_execpath ? [process.execPath, [process.env.npm_execpath]] : ['npm', []];
  const registry = execFileSync(npm[0], [...npm[1], 'config', 'get', 'registry'], { cwd: EXTENSION, encoding: 'utf8' }).trim();
  return new URL(registry).hostname;
}

test('the lock file records no resolved addresses', () => {
  assert.match(fs.readFileSync(path.join(EXTENSION, '.npmrc'), 'utf8'), /^omit-lockfile-registry-resolved=true$/m);
  const lock = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package-lock.json'), 'utf8'));
  const resolved = Object.entries(lock.packages).filter(([, entry]) => 'resolved' in entry).map(([name]) => name);
  assert.deepEqual(resolved, []);
});

test('no committed file names a package registry host', () => {
  const host = configuredRegistryHost();
  const patterns = [new RegExp(host.replaceAll('.', '\\.'), 'i'), /\bregistry\.[a-z0-9-]+\.[a-z]{2,}\b/i];
  const files = committedFiles();
  assert.ok(files.includes('editors/vscode/package-lock.json'), 'the lock file is committed');
  const naming = [];
  for (const file of files) {
    const text = fs.readFileSync(path.join(REPOSITORY, file), 'latin1');
    for (const pattern of patterns) if (pattern.test(text)) naming.push(`${file}: ${pattern}`);
  }
  assert.deepEqual(naming, []);
});

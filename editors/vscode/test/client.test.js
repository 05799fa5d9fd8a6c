// The client: which server it starts for which settings, run with stand-ins
// for the editor's API and the language-client library (neither exists
// outside the editor), and the settings' reading on its own.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Module = require('node:module');
const { EXTENSION } = require('./support');
const { serverExecutable, startFailureMessage } = require('../src/server');

test('the settings name the server command and its arguments', () => {
  const home = os.homedir();
  const cases = [
    // [settings, workspace folder, command, args, working directory]
    [{}, undefined, 'vordac', ['lsp'], undefined],
    [{ path: 'vordac', args: ['lsp'] }, '/w', 'vordac', ['lsp'], '/w'],
    [{ path: '  ', args: null }, undefined, 'vordac', ['lsp'], undefined],
    [{ path: '/opt/venv/bin/vordac' }, '/w', '/opt/venv/bin/vordac', ['lsp'], '/w'],
    [{ path: '.venv/bin/vordac' }, '/w', '/w/.venv/bin/vordac', ['lsp'], '/w'],
    [{ path: '${workspaceFolder}/env/bin/vordac' }, '/w', '/w/env/bin/vordac', ['lsp'], '/w'],
    [{ path: '~/bin/vordac' }, undefined, path.join(home, 'bin/vordac'), ['lsp'], undefined],
    [{ path: 'python3', args: ['-m', 'vordapy', 'lsp'] }, '/w', 'python3', ['-m', 'vordapy', 'lsp'], '/w'],
    [{ args: [] }, undefined, 'vordac', [], undefined],
    [{ args: ['lsp', 3] }, undefined, 'vordac', ['lsp'], undefined],
  ];
  for (const [settings, folder, command, args, cwd] of cases) {
    const got = serverExecutable(settings, folder);
    assert.deepEqual([got.command, got.args, got.options.cwd], [command, args, cwd], JSON.stringify(settings));
  }
});

test('a server that cannot start is named with the setting that fixes it', () => {
  const message = startFailureMessage({ command: '/my env/vordac', args: ['lsp'] }, new Error('spawn /my env/vordac ENOENT'));
  assert.match(message, /`"\/my env\/vordac" lsp`/);
  assert.match(message, /spawn \/my env\/vordac ENOENT/);
  assert.match(message, /"vorda\.server\.path"/);
});

// Stand-ins: an editor whose settings the test sets, and a client library
// that records the clients made and can refuse to start them.
function loadExtension({ failStart = false } = {}) {
  const world = { settings: {}, clients: [], errors: [], commands: {}, configListeners: [] };
  class LanguageClient {
    constructor(id, name, serverOptions, clientOptions) {
      Object.assign(this, { id, name, serverOptions, clientOptions, started: false, stopped: false });
      world.clients.push(this);
    }
    async start() {
      await new Promise((resolve) => setImmediate(resolve));
      if (failStart) throw new Error(`spawn ${this.serverOptions.command} ENOENT`);
      this.started = true;
    }
    async stop() {
      if (!this.started) throw new Error('client is not running');
      this.stopped = true;
    }
  }
  const vscode = {
    workspace: {
      workspaceFolders: [{ uri: { fsPath: '/projects/models' } }],
      getConfiguration: (section) => ({ get: (key) => world.settings[`${section}.${key}`] }),
      onDidChangeConfiguration: (listener) => { world.configListeners.push(listener); return { dispose() {} }; },
    },
    window: { showErrorMessage: (text) => { world.errors.push(text); } },
    commands: { registerCommand: (name, run) => { world.commands[name] = run; return { dispose() {} }; } },
  };
  const stubs = { vscode, 'vscode-languageclient/node': { LanguageClient } };
  const file = path.join(EXTENSION, 'src', 'extension.js');
  const load = Module._load;
  Module._load = function (request, ...rest) {
    return Object.hasOwn(stubs, request) ? stubs[request] : load.call(this, request, ...rest);
  };
  try {
    delete require.cache[require.resolve(file)];
    world.extension = require(file);
  } finally {
    Module._load = load;
  }
  world.changeSettings = async (changes) => {
    Object.assign(world.settings, changes);
    const event = { affectsConfiguration: (section) => Object.keys(changes).some((k) => k === section || k.startsWith(`${section}.`)) };
    await Promise.all(world.configListeners.map((listener) => listener(event)));
  };
  return world;
}

test('activation starts vordac lsp for Vorda documents', async () => {
  const world = loadExtension();
  const context = { subscriptions: [] };
  await world.extension.activate(context);
  assert.equal(world.clients.length, 1);
  const [client] = world.clients;
  assert.deepEqual(client.serverOptions, { command: 'vordac', args: ['lsp'], options: { cwd: '/projects/models' } });
  assert.deepEqual(client.clientOptions.documentSelector, [{ language: 'vorda' }]);
  assert.ok(client.started);
  assert.ok(context.subscriptions.length >= 2);
  await world.extension.deactivate();
  assert.ok(client.stopped);
});

test('changed server settings restart the server with them; others do not', async () => {
  const world = loadExtension();
  await world.extension.activate({ subscriptions: [] });
  await world.changeSettings({ 'editor.tabSize': 4 });
  assert.equal(world.clients.length, 1);
  await Promise.all([
    world.changeSettings({ 'vorda.server.path': '/opt/venv/bin/vordac' }),
    world.changeSettings({ 'vorda.server.args': ['lsp', '--verbose'] }),
  ]);
  const running = world.clients.filter((c) => c.started && !c.stopped);
  assert.equal(running.length, 1, 'one server runs after quick changes');
  assert.deepEqual([running[0].serverOptions.command, running[0].serverOptions.args], ['/opt/venv/bin/vordac', ['lsp', '--verbose']]);
  await world.commands['vorda.restartServer']();
  assert.equal(world.clients.filter((c) => c.started && !c.stopped).length, 1);
  await world.extension.deactivate();
  assert.equal(world.clients.filter((c) => c.started && !c.stopped).length, 0);
});

test('a server that does not start is reported, and deactivation still works', async () => {
  const world = loadExtension({ failStart: true });
  await world.extension.activate({ subscriptions: [] });
  assert.equal(world.errors.length, 1);
  assert.match(world.errors[0], /vordac lsp.*ENOENT.*vorda\.server\.path/s);
  await world.extension.deactivate();
});

test('the manifest contributes the language, the grammar, the settings and the client', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package.json'), 'utf8'));
  const [language] = manifest.contributes.languages;
  assert.equal(language.id, 'vorda');
  assert.deepEqual(language.extensions, ['.vd']);
  for (const file of [language.configuration, manifest.contributes.grammars[0].path, manifest.main]) {
    assert.ok(fs.existsSync(path.join(EXTENSION, file)), `${file} exists`);
  }
  const settings = manifest.contributes.configuration.properties;
  assert.equal(settings['vorda.server.path'].default, 'vordac');
  assert.deepEqual(settings['vorda.server.args'].default, ['lsp']);
  assert.ok(manifest.dependencies['vscode-languageclient']);
});

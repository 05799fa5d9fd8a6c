// The client's server as the client starts it: the executable that the
// settings name, spoken to over standard input and output with the same
// JSON-RPC library the client uses. VORDA_TEST_SERVER_PATH names the vordac
// to start (`tools/dev test` sets it to the build's when the build has the
// language server); without it the test says why it does not run.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-jsonrpc/node');
const { EXTENSION } = require('./support');
const { serverExecutable } = require('../src/server');

const SERVER = process.env.VORDA_TEST_SERVER_PATH;
const FIXTURES = path.join(EXTENSION, 'test', 'fixtures');


test('vordac lsp, started as the settings say, answers the client and reports a compiler message',
  { skip: SERVER ? false : 'VORDA_TEST_SERVER_PATH is not set: no vordac with the language server to start' },
  async (t) => {
    const executable = serverExecutable({ path: SERVER }, FIXTURES);
    assert.deepEqual(executable.args, ['lsp']);
    const server = spawn(executable.command, executable.args, { cwd: executable.options.cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    server.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
    // An answer, or a failure naming the step, the server's end and its
    // error output when it ends first or keeps silent.
    const withTimeout = (promise, ms, what) => {
      let timer;
      const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms; stderr: ${stderr}`)), ms); });
      const racing = [promise, timeout];
      if (what !== 'exit') {
        const ended = exited.then((end) => { throw new Error(`${what}: the server ended (${JSON.stringify(end)}); stderr: ${stderr}`); });
        ended.catch(() => {});  // the race reports it when it comes first
        racing.push(ended);
      }
      return Promise.race(racing).finally(() => clearTimeout(timer));
    };
    const connection = rpc.createMessageConnection(new rpc.StreamMessageReader(server.stdout), new rpc.StreamMessageWriter(server.stdin));
    t.after(() => { connection.dispose(); if (server.exitCode === null) server.kill('SIGKILL'); });
    const diagnostics = new Map();
    const published = [];
    connection.onNotification('textDocument/publishDiagnostics', (params) => {
      diagnostics.set(params.uri, params.diagnostics);
      published.splice(0).forEach((wake) => wake());
    });
    connection.listen();

    const init = await withTimeout(connection.sendRequest('initialize', {
      processId: process.pid,
      rootUri: pathToFileURL(FIXTURES).href,
      workspaceFolders: [{ uri: pathToFileURL(FIXTURES).href, name: 'fixtures' }],
      capabilities: { textDocument: { publishDiagnostics: {}, hover: { contentFormat: ['markdown', 'plaintext'] } } },
    }), 30000, 'initialize');
    const caps = init.capabilities;
    for (const provider of ['hoverProvider', 'definitionProvider', 'referencesProvider', 'documentSymbolProvider', 'completionProvider']) {
      assert.ok(caps[provider], `the server offers ${provider}`);
    }
    assert.ok(caps.textDocumentSync !== undefined, 'the server follows open documents');
    connection.sendNotification('initialized', {});

    // The fixture with a slip the compiler names on its last line.
    const text = fs.readFileSync(path.join(FIXTURES, 'plan.vd'), 'utf8') + 'if left == 0 then writeln("done"); end\n';
    const uri = pathToFileURL(path.join(FIXTURES, 'plan.vd')).href;
    const lastLine = text.split('\n').length - 2;
    connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'vorda', version: 1, text } });
    await withTimeout((async () => {
      while (!(diagnostics.get(uri) ?? []).length) await new Promise((wake) => published.push(wake));
    })(), 30000, 'diagnostics');
    const [first] = diagnostics.get(uri);
    assert.match(first.message, /'==' is no operator/);
    assert.equal(first.range.start.line, lastLine);

    await withTimeout(connection.sendRequest('shutdown'), 10000, 'shutdown');
    connection.sendNotification('exit');
    const end = await withTimeout(exited, 10000, 'exit');
    assert.deepEqual(end, { code: 0, signal: null });
  });

// The client side of the Vorda language server: starts `vordac lsp` (or
// what the settings name) over standard input and output for Vorda files,
// and starts it again when its settings change or on the restart command.
'use strict';

const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');
const { serverExecutable, startFailureMessage } = require('./server');

let client;

function currentExecutable() {
  const settings = vscode.workspace.getConfiguration('vorda.server');
  const folder = vscode.workspace.workspaceFolders?.[0]?.uri.fsPath;
  return serverExecutable({ path: settings.get('path'), args: settings.get('args') }, folder);
}

async function start() {
  const executable = currentExecutable();
  const started = new LanguageClient('vorda', 'Vorda language server', executable, {
    documentSelector: [{ language: 'vorda' }],
  });
  client = started;
  try {
    await started.start();
  } catch (error) {
    if (client === started) client = undefined;
    vscode.window.showErrorMessage(startFailureMessage(executable, error));
  }
}

async function stop() {
  const running = client;
  client = undefined;
  if (!running) return;
  try {
    await running.stop();
  } catch {
    // A server that never started or already ended has nothing to stop.
  }
}

// Restarts run one after the other, so that settings changed in quick
// succession leave exactly one server, started with the last of them.
let queue = Promise.resolve();
function restart() {
  queue = queue.then(stop).then(start);
  return queue;
}

async function activate(context) {
  context.subscriptions.push(
    vscode.commands.registerCommand('vorda.restartServer', restart),
    vscode.workspace.onDidChangeConfiguration((event) => {
      if (event.affectsConfiguration('vorda.server')) return restart();
      return undefined;
    }),
  );
  await restart();
}

function deactivate() {
  queue = queue.then(stop);
  return queue;
}

module.exports = { activate, deactivate };

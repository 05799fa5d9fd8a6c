// How the client starts the language server: the command and arguments of
// the settings `vorda.server.path` and `vorda.server.args`. Kept apart from
// the editor's API so that it can be tested without an editor.
'use strict';

const os = require('node:os');
const path = require('node:path');

const DEFAULT_COMMAND = 'vordac';
const DEFAULT_ARGS = Object.freeze(['lsp']);

function expandHome(text) {
  return text === '~' || text.startsWith('~/') ? path.join(os.homedir(), text.slice(1)) : text;
}

// The executable for the client: the command (a name looked up on PATH, or
// a path; `~` is the home folder, `${workspaceFolder}` the first folder of
// the workspace, and a relative path is taken from it), its arguments, and
// the workspace folder as the working directory when there is one.
function serverExecutable(settings, workspaceFolder) {
  const folder = workspaceFolder || undefined;
  const expand = (text) => {
    const replaced = folder ? text.replaceAll('${workspaceFolder}', folder) : text;
    return expandHome(replaced);
  };
  const given = typeof settings.path === 'string' ? settings.path.trim() : '';
  let command = expand(given || DEFAULT_COMMAND);
  if (folder && command.includes('/') && !path.isAbsolute(command)) command = path.join(folder, command);
  const args = Array.isArray(settings.args) && settings.args.every((a) => typeof a === 'string')
    ? settings.args.map(expand)
    : [...DEFAULT_ARGS];
  return { command, args, options: folder ? { cwd: folder } : {} };
}

function commandLine(executable) {
  return [executable.command, ...executable.args].map((word) => (/\s/.test(word) ? JSON.stringify(word) : word)).join(' ');
}

// What the user reads when the server cannot be started.
function startFailureMessage(executable, error) {
  const reason = error && error.message ? error.message : String(error);
  return `Vorda: the language server did not start with \`${commandLine(executable)}\` (${reason}). ` +
    'Install vordapy where the editor can find vordac, or set "vorda.server.path" to the vordac of your environment.';
}

module.exports = { DEFAULT_COMMAND, DEFAULT_ARGS, serverExecutable, commandLine, startFailureMessage };

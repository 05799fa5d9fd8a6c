// Shared by the tests: the grammar loaded as the editor loads it, the Vorda
// code blocks of the language guide, a reference lexer that follows the
// compiler's token rules, and the compiler's own word lists read from its
// sources, so that a word the compiler gains shows up here as a failure.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const EXTENSION = path.resolve(__dirname, '..');
const REPOSITORY = path.resolve(EXTENSION, '..', '..');

let grammarPromise;

function loadGrammar() {
  if (!grammarPromise) {
    const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
    const onigLib = oniguruma.loadWASM(wasm).then(() => ({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }));
    const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package.json'), 'utf8'));
    const contributed = manifest.contributes.grammars.find((g) => g.language === 'vorda');
    const registry = new vsctm.Registry({
      onigLib,
      loadGrammar: async (scopeName) => {
        if (scopeName !== contributed.scopeName) return null;
        const file = path.join(EXTENSION, contributed.path);
        return vsctm.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
      },
    });
    grammarPromise = registry.loadGrammar(contributed.scopeName);
  }
  return grammarPromise;
}

// The tokens of a text, line by line as the editor sees it, with offsets
// into the whole text.
function tokenize(grammar, text) {
  const tokens = [];
  let stack = vsctm.INITIAL;
  let offset = 0;
  for (const line of text.split('\n')) {
    const result = grammar.tokenizeLine(line, stack);
    for (const t of result.tokens) {
      const end = Math.min(t.endIndex, line.length);
      if (end > t.startIndex) {
        tokens.push({ start: offset + t.startIndex, end: offset + end, text: line.slice(t.startIndex, end), scopes: t.scopes });
      }
    }
    stack = result.ruleStack;
    offset += line.length + 1;
  }
  return tokens;
}

// The code blocks of a Markdown file that hold Vorda: no info string (a
// whole model), `vorda`, or `fragment` (a sketch), as the docs test reads them.
function vordaBlocks(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const opening = /^```(.*)$/.exec(lines[i]);
    if (!opening) continue;
    let end = i + 1;
    while (end < lines.length && !lines[end].startsWith('```')) end++;
    const kind = opening[1].trim().split(/\s+/)[0] || 'vorda';
    if (kind === 'vorda' || kind === 'fragment') {
      blocks.push({ where: `${path.basename(file)}:${i + 1}`, text: lines.slice(i + 1, end).join('\n') + '\n' });
    }
    i = end;
  }
  return blocks;
}

function compilerSource(relative) {
  return fs.readFileSync(path.join(REPOSITORY, relative), 'utf8');
}

// The keywords of the compiler's KVAL_KEYWORDS list.
function compilerKeywords() {
  const header = compilerSource('kval/compiler/lexer.h');
  const macro = /#define KVAL_KEYWORDS\(X\)([\s\S]*?)\n\s*\nenum/.exec(header);
  if (!macro) throw new Error('KVAL_KEYWORDS not found in kval/compiler/lexer.h');
  const body = macro[1].replace(/\/\*[\s\S]*?\*\//g, '');
  return [...body.matchAll(/X\((\w+)\)/g)].map((m) => m[1]);
}

// The quoted names of a C++ table `NAME[] = { {"a", ...}, ... };`.
function tableNames(relative, table) {
  const source = compilerSource(relative);
  const found = new RegExp(`${table}\\[\\]\\s*=\\s*\\{([\\s\\S]*?)\\n\\};`).exec(source);
  if (!found) throw new Error(`${table} not found in ${relative}`);
  return [...found[1].matchAll(/\{"(\w+)"/g)].map((m) => m[1]);
}

const KEYWORDS = new Set(compilerKeywords());
const NAME_START = /[A-Za-z_]/;
const DIGIT = /[0-9]/;
const OPERATORS = [':=', '..', '<>', '<=', '>=', '(', ')', '[', ']', '{', '}', ',', ';', ':', '.', '+', '-', '*', '/', '=', '<', '>', '|', '^', '@'];

// Tokens of a Vorda source by the rules of kval/compiler/lexer.cpp: kind
// (comment, string, integer, real, keyword, name, operator), text, offsets.
// Throws on what the compiler's lexer refuses.
function lexVorda(src) {
  const tokens = [];
  let i = 0;
  const at = (k = 0) => src[i + k] ?? '';
  const push = (kind, start) => tokens.push({ kind, start, end: i, text: src.slice(start, i) });
  const fail = (message) => { throw new Error(`${message} at offset ${i}: ${JSON.stringify(src.slice(i, i + 20))}`); };
  while (i < src.length) {
    const c = at();
    const start = i;
    if (' \t\r\n'.includes(c)) { i++; continue; }
    if (c === '/' && at(1) === '/') {
      while (i < src.length && at() !== '\n') i++;
      push('comment', start);
    } else if (c === '/' && at(1) === '*') {
      const close = src.indexOf('*/', i + 2);
      if (close < 0) fail('unterminated comment');
      i = close + 2;
      push('comment', start);
    } else if (DIGIT.test(c)) {
      let real = false;
      while (DIGIT.test(at())) i++;
      if (at() === '.' && at(1) !== '.') {
        real = true; i++;
        if (!DIGIT.test(at())) fail("digit expected after '.'");
        while (DIGIT.test(at())) i++;
      }
      if (at() === 'e' || at() === 'E') {
        real = true; i++;
        if (at() === '+' || at() === '-') i++;
        if (!DIGIT.test(at())) fail('digit expected in exponent');
        while (DIGIT.test(at())) i++;
      }
      if (NAME_START.test(at())) fail('letter directly after a number');
      push(real ? 'real' : 'integer', start);
    } else if (NAME_START.test(c)) {
      while (NAME_START.test(at()) || DIGIT.test(at())) i++;
      push(KEYWORDS.has(src.slice(start, i)) ? 'keyword' : 'name', start);
    } else if (c === '"' || c === "'") {
      i++;
      for (;;) {
        if (i >= src.length || at() === '\n') fail('unterminated string');
        const d = src[i++];
        if (d === c) break;
        if (d === '\\') {
          if (!'ntr\\"\''.includes(at()) || at() === '') fail('unknown escape');
          i++;
        }
      }
      push('string', start);
    } else {
      const op = OPERATORS.find((o) => src.startsWith(o, i));
      if (!op || src.startsWith('==', i)) fail('unexpected character');
      i += op.length;
      push('operator', start);
    }
  }
  return tokens;
}

module.exports = { EXTENSION, REPOSITORY, loadGrammar, tokenize, vordaBlocks, compilerKeywords, tableNames, lexVorda };

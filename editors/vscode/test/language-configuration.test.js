// The editing rules of language-configuration.json: its indentation rules
// re-indent every Vorda block of the language guide and the fixture as
// they are written, and comments and brackets are the language's own.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { EXTENSION, REPOSITORY, vordaBlocks } = require('./support');

const configuration = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'language-configuration.json'), 'utf8'));
const increase = new RegExp(configuration.indentationRules.increaseIndentPattern);
const decrease = new RegExp(configuration.indentationRules.decreaseIndentPattern);

// The indentation the rules give each line, in levels, as the editor's
// re-indent does: a line matching the decrease pattern goes one level
// out, and the line after one matching the increase pattern one level in.
function indentLevels(lines) {
  let level = 0;
  return lines.map((line) => {
    if (decrease.test(line)) level = Math.max(0, level - 1);
    const mine = level;
    if (increase.test(line)) level++;
    return mine;
  });
}

test('the indentation rules reproduce the indentation of every docs block and the fixture', () => {
  const fixture = path.join(EXTENSION, 'test', 'fixtures', 'plan.vd');
  const sources = [
    ...vordaBlocks(path.join(REPOSITORY, 'docs', 'language.md')),
    { where: 'fixtures/plan.vd', text: fs.readFileSync(fixture, 'utf8') },
  ];
  const wrong = [];
  let indented = 0;
  for (const { where, text } of sources) {
    const lines = text.split('\n');
    const levels = indentLevels(lines);
    let inComment = false;
    lines.forEach((line, k) => {
      const written = /^ */.exec(line)[0].length;
      // Lines inside a block comment and blank lines keep what they have.
      const skip = inComment || line.trim() === '';
      if (line.includes('/*')) inComment = !line.includes('*/');
      else if (inComment && line.includes('*/')) inComment = false;
      if (skip) return;
      if (written > 0) indented++;
      if (written !== 2 * levels[k]) wrong.push(`${where}+${k + 1}: ${JSON.stringify(line)} is at ${written}, the rules give ${2 * levels[k]}`);
    });
  }
  assert.deepEqual(wrong, []);
  assert.ok(indented > 25, `only ${indented} indented lines seen`);
});

const LINES = [
  // [line, indents the next line, goes out itself]
  ['if total > 1000 then', true, false],
  ['for i in 1..N do', true, false],
  ['for p in PLANTS, m in MARKETS | ship[p, m].sol > 0 do   // the shipped ones', true, false],
  ['while n > 0 do', true, false],
  ['else', true, true],
  ['elif x = 0 then', true, true],
  ['end', false, true],
  ['  end;', false, true],
  ['func discounted(p: real, pct: integer): real', true, false],
  ['public func square(x: real): real', true, false],
  ['proc report(msg: string)', true, false],
  ['init from "vordapy:"      // read entities from a stream', true, false],
  ['init to "vordapy:" w, prices as "P" end', false, false],
  ['if total > 1000 then exit(1); end', false, false],
  ['proc log(msg: string) writeln("log: ", msg); end', false, false],
  ['x := 1;  // what we do', false, false],
  ['// then', false, false],
  ['ending := 1;', false, false],
  ['endpoint := elsewhere;', false, false],
];

test('a table of lines that open and close blocks', () => {
  const wrong = LINES.filter(([line, opens, closes]) => increase.test(line) !== opens || decrease.test(line) !== closes)
    .map(([line]) => line);
  assert.deepEqual(wrong, []);
});

test('comments, brackets and auto-closing pairs are those of the language', () => {
  assert.deepEqual(configuration.comments, { lineComment: '//', blockComment: ['/*', '*/'] });
  assert.deepEqual(configuration.brackets, [['(', ')'], ['[', ']'], ['{', '}']]);
  const pairs = Object.fromEntries(configuration.autoClosingPairs.map((p) => [p.open, p]));
  for (const [open, close] of [['(', ')'], ['[', ']'], ['{', '}'], ['"', '"'], ["'", "'"]]) {
    assert.equal(pairs[open]?.close, close, `${open} closes with ${close}`);
  }
  // A quote typed inside a string or a comment is only a quote.
  assert.deepEqual(pairs['"'].notIn, ['string', 'comment']);
  assert.deepEqual(pairs["'"].notIn, ['string', 'comment']);
});

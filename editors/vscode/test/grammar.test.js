// The TextMate grammar, tokenized as the editor tokenizes: every Vorda
// block of the language guide and a fixture model, token by token against
// a reference lexer that follows the compiler, and a table of cases.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { EXTENSION, REPOSITORY, loadGrammar, tokenize, vordaBlocks, compilerKeywords, tableNames, lexVorda } = require('./support');

// The scope each keyword of the compiler gets.
const KEYWORD_SCOPES = {
  if: 'keyword.control.conditional.vorda', then: 'keyword.control.conditional.vorda',
  elif: 'keyword.control.conditional.vorda', else: 'keyword.control.conditional.vorda',
  for: 'keyword.control.loop.vorda', do: 'keyword.control.loop.vorda', while: 'keyword.control.loop.vorda',
  end: 'keyword.control.vorda', return: 'keyword.control.vorda',
  minimise: 'keyword.control.solve.vorda', maximise: 'keyword.control.solve.vorda',
  and: 'keyword.operator.logical.vorda', or: 'keyword.operator.logical.vorda', not: 'keyword.operator.logical.vorda',
  div: 'keyword.operator.arithmetic.vorda', mod: 'keyword.operator.arithmetic.vorda', in: 'keyword.operator.in.vorda',
  func: 'storage.type.function.vorda', proc: 'storage.type.function.vorda',
  public: 'storage.modifier.vorda', private: 'storage.modifier.vorda', const: 'storage.modifier.vorda',
  local: 'storage.modifier.vorda', param: 'storage.modifier.vorda', sparse: 'storage.modifier.vorda',
  integer: 'storage.type.vorda', real: 'storage.type.vorda', string: 'storage.type.vorda', boolean: 'storage.type.vorda',
  set: 'storage.type.vorda', list: 'storage.type.vorda', array: 'storage.type.vorda', range: 'storage.type.vorda',
  stream: 'storage.type.vorda', union: 'storage.type.vorda', decision: 'storage.type.vorda', constraint: 'storage.type.vorda',
  model: 'keyword.other.model.vorda', version: 'keyword.other.model.vorda', uses: 'keyword.other.uses.vorda',
  init: 'keyword.other.vorda', from: 'keyword.other.vorda', to: 'keyword.other.vorda', as: 'keyword.other.vorda',
  of: 'keyword.other.vorda',
  true: 'constant.language.boolean.vorda', false: 'constant.language.boolean.vorda',
  subject: 'invalid.illegal.reserved.vorda',
};
// After `decision`, `real` and `integer` are the variable's kind.
const DECISION_KIND = 'storage.modifier.decision.vorda';

const ENTITY_ATTRIBUTES = [
  ...tableNames('kval/program/attributes.h', 'kVariableAttrs'),
  ...tableNames('kval/program/attributes.h', 'kConstraintAttrs'),
];
const PROBLEM_FACTS = tableNames('kval/program/attributes.h', 'kProblemAttrs');
const SOLVER_SETTINGS = tableNames('kval/compiler/language_tables.h', 'kSolverSettings');
const BUILTINS = tableNames('kval/compiler/language_tables.h', 'kBuiltinRoutines');

const innermost = (token) => token.scopes[token.scopes.length - 1];

function sources() {
  const fixtures = fs.readdirSync(path.join(EXTENSION, 'test', 'fixtures'))
    .filter((f) => f.endsWith('.vd'))
    .map((f) => ({ where: `fixtures/${f}`, text: fs.readFileSync(path.join(EXTENSION, 'test', 'fixtures', f), 'utf8') }));
  return [...vordaBlocks(path.join(REPOSITORY, 'docs', 'language.md')), ...fixtures];
}

// The grammar's token holding offset `at`.
function tokenAt(tokens, at) {
  return tokens.find((t) => t.start <= at && at < t.end);
}

test('the compiler\'s keywords all have an expected scope', () => {
  assert.deepEqual(Object.keys(KEYWORD_SCOPES).sort(), compilerKeywords().sort());
});

test('the language guide has Vorda blocks, and the fixture uses every usable keyword', () => {
  const blocks = vordaBlocks(path.join(REPOSITORY, 'docs', 'language.md'));
  assert.ok(blocks.length >= 30, `only ${blocks.length} Vorda blocks found in docs/language.md`);
  const fixture = fs.readFileSync(path.join(EXTENSION, 'test', 'fixtures', 'plan.vd'), 'utf8');
  const used = new Set(lexVorda(fixture).filter((t) => t.kind === 'keyword').map((t) => t.text));
  const missing = compilerKeywords().filter((k) => k !== 'subject' && !used.has(k));
  assert.deepEqual(missing, []);
});

test('no token of any docs block or fixture has an invalid scope', async () => {
  const grammar = await loadGrammar();
  const bad = [];
  for (const { where, text } of sources()) {
    for (const t of tokenize(grammar, text)) {
      if (t.scopes.some((s) => s.startsWith('invalid'))) bad.push(`${where}: ${JSON.stringify(t.text)} ${innermost(t)}`);
    }
  }
  assert.deepEqual(bad, []);
});

// Each token of the reference lexer, with the scope the grammar must give it.
function expectation(tokens, k) {
  const t = tokens[k];
  const before = tokens[k - 1];
  const beforeThat = tokens[k - 2];
  switch (t.kind) {
    case 'comment': return { every: 'comment.' };
    case 'string': return { every: 'string.quoted.' };
    case 'integer': return { scope: 'constant.numeric.integer.vorda' };
    case 'real': return { scope: 'constant.numeric.float.vorda' };
    case 'keyword':
      if ((t.text === 'real' || t.text === 'integer') && before?.text === 'decision') return { scope: DECISION_KIND };
      return { scope: KEYWORD_SCOPES[t.text] };
    case 'name':
      if (before?.text === '.' && beforeThat?.text === 'problem') {
        if (PROBLEM_FACTS.includes(t.text)) return { scope: 'support.variable.property.problem.vorda' };
        if (SOLVER_SETTINGS.includes(t.text)) return { scope: 'support.variable.property.setting.vorda' };
      }
      if (before?.text === '.' && beforeThat?.text !== '@' && ENTITY_ATTRIBUTES.includes(t.text)) {
        return { scope: 'support.variable.property.vorda' };
      }
      return { notPrefix: ['keyword.', 'invalid.', 'comment.', 'string.', 'constant.numeric.'], allowed: { default: 'keyword.other.default.vorda' } };
    default: return { notPrefix: ['invalid.', 'comment.', 'string.', 'constant.'] };
  }
}

test('keywords, strings, numbers, comments and attributes of every docs block and fixture get their scopes', async () => {
  const grammar = await loadGrammar();
  const wrong = [];
  let checked = 0;
  for (const { where, text } of sources()) {
    const scoped = tokenize(grammar, text);
    const lexed = lexVorda(text);
    lexed.forEach((t, k) => {
      const want = expectation(lexed, k);
      const line = text.slice(0, t.start).split('\n').length;
      const say = (got) => wrong.push(`${where}+${line}: ${JSON.stringify(t.text)} (${t.kind}) got ${got}`);
      checked++;
      if (want.every) {
        // Every character of a comment or string, across lines too.
        for (let at = t.start; at < t.end; at++) {
          if (text[at] === '\n') continue;
          const g = tokenAt(scoped, at);
          if (!g || !g.scopes.some((s) => s.startsWith(want.every))) return say(g ? g.scopes.join(' ') : 'no token');
        }
        return;
      }
      const g = tokenAt(scoped, t.start);
      if (!g) return say('no token');
      if (want.scope) {
        if (innermost(g) !== want.scope || g.start !== t.start || g.end !== t.end) say(`${JSON.stringify(g.text)} ${innermost(g)}, want ${want.scope}`);
        return;
      }
      const scope = innermost(g);
      if (want.allowed?.[t.text] === scope) return;
      if (want.notPrefix.some((p) => scope.startsWith(p))) say(scope);
    });
  }
  assert.deepEqual(wrong, []);
  assert.ok(checked > 3000, `only ${checked} tokens checked`);
});

// (source line, text of a token in it, the token's innermost scope); a text
// that occurs more than once is taken at its first occurrence unless `#n`
// (from 1) follows it.
const CASES = [
  // comments
  ['x := 1; // total so far', ' total so far', 'comment.line.double-slash.vorda'],
  ['x := 1; // total so far', '//', 'punctuation.definition.comment.vorda'],
  ['/* a block */ x := 1;', ' a block ', 'comment.block.vorda'],
  ['x := 1; /* to', ' to', 'comment.block.vorda'],
  ['a := b / c;', '/', 'keyword.operator.arithmetic.vorda'],
  // strings
  ['s := "apple";', 'apple', 'string.quoted.double.vorda'],
  ["s := 'pear';", 'pear', 'string.quoted.single.vorda'],
  ['s := "say \\"hi\\"\\n";', '\\"', 'constant.character.escape.vorda'],
  ['s := \'it\\\'s\';', "\\'", 'constant.character.escape.vorda'],
  ['s := "a\\tb";', '\\t', 'constant.character.escape.vorda'],
  ['s := "a // b";', 'a // b', 'string.quoted.double.vorda'],
  ['s := "a\\qb";', '\\q', 'invalid.illegal.escape.vorda'],
  ['s := "never closed;', '"never closed;', 'invalid.illegal.unterminated-string.vorda'],
  ['s := "prix en é";', 'prix en é', 'string.quoted.double.vorda'],
  // numbers
  ['x := 42;', '42', 'constant.numeric.integer.vorda'],
  ['x := 2.5;', '2.5', 'constant.numeric.float.vorda'],
  ['x := 1e-3 + 6.02E23;', '1e-3', 'constant.numeric.float.vorda'],
  ['x := 1e-3 + 6.02E23;', '6.02E23', 'constant.numeric.float.vorda'],
  ['for i in 1..10 do end', '1', 'constant.numeric.integer.vorda'],
  ['for i in 1..10 do end', '..', 'keyword.operator.range.vorda'],
  ['for i in 1..10 do end', '10', 'constant.numeric.integer.vorda'],
  ['x := 2.0^-1;', '2.0', 'constant.numeric.float.vorda'],
  ['x := x1 + 1;', 'x1', 'source.vorda'],
  ['x := 3x;', '3x', 'invalid.illegal.numeric.vorda'],
  ['x := 2.;', '2.', 'invalid.illegal.numeric.vorda'],
  ['x := 1e;', '1e', 'invalid.illegal.numeric.vorda'],
  // keywords and what only looks like one
  ['if x > 1 then y := 2; elif x = 0 then y := 3; else y := 4; end', 'elif', 'keyword.control.conditional.vorda'],
  ['while n > 0 do n := n - 1; end', 'while', 'keyword.control.loop.vorda'],
  ['writeln(7 div 2, 7 mod 2, not true and false or true);', 'div', 'keyword.operator.arithmetic.vorda'],
  ['writeln(7 div 2, 7 mod 2, not true and false or true);', 'not', 'keyword.operator.logical.vorda'],
  ['writeln(7 div 2, 7 mod 2, not true and false or true);', 'true', 'constant.language.boolean.vorda'],
  ['x := ending + endx + end_;', 'ending', 'source.vorda'],
  ['subject := 1;', 'subject', 'invalid.illegal.reserved.vorda'],
  ['End := 1;', 'End', 'source.vorda'],
  ['minimise sum(i in S) c[i] * x[i];', 'minimise', 'keyword.control.solve.vorda'],
  ['init from "vordapy:" names, w as "W" end', 'from', 'keyword.other.vorda'],
  ['init to "vordapy:" w end', 'to', 'keyword.other.vorda'],
  ['uses vdsystem;', 'vdsystem', 'entity.name.namespace.vorda'],
  // declarations
  ['model Shop version "1.2.0";', 'Shop', 'entity.name.type.model.vorda'],
  ['model version 7;', 'version', 'keyword.other.model.vorda'],
  ['public func square(x: real): real', 'square', 'entity.name.function.vorda'],
  ['public func square(x: real): real', 'func', 'storage.type.function.vorda'],
  ['proc report(msg: string)', 'report', 'entity.name.function.vorda'],
  ['public price: array(1..N) of real;', 'price', 'entity.name.variable.vorda'],
  ['public const K = 3;', 'K', 'entity.name.variable.vorda'],
  ['param N = 3;', 'N', 'entity.name.variable.vorda'],
  ['local v: integer = 1;', 'v', 'entity.name.variable.vorda'],
  ['public tables: list of array(1..2) of real;', 'list', 'storage.type.vorda'],
  ['public u: union(integer, string);', 'union', 'storage.type.vorda'],
  ['public cost: sparse array(names) of real;', 'sparse', 'storage.modifier.vorda'],
  // words that are keywords only where a type stands
  ['public cost: array(F, C) of real default 10;', 'default', 'keyword.other.default.vorda'],
  ['default := 3;', 'default', 'source.vorda'],
  ['public pick: array(1..4) of decision binary;', 'binary', 'storage.modifier.decision.vorda'],
  ['public x: decision integer bounds(0, 10);', 'integer', 'storage.modifier.decision.vorda'],
  ['public x: decision integer bounds(0, 10);', 'bounds', 'storage.modifier.decision.vorda'],
  ['public t: decision free;', 'free', 'storage.modifier.decision.vorda'],
  ['bounds := free + binary;', 'bounds', 'source.vorda'],
  ['public label: text;', 'text', 'storage.type.vorda'],
  ['func profit(k: real): linear', 'linear', 'storage.type.vorda'],
  ['writeln(text, linear);', 'text', 'source.vorda'],
  ['x.ub := infinity;', 'infinity', 'constant.language.infinity.vorda'],
  // attributes
  ['writeln(x.sol, " ", c.dual);', 'sol', 'support.variable.property.vorda'],
  ['writeln(x.sol, " ", c.dual);', 'dual', 'support.variable.property.vorda'],
  ['writeln(meet[m].activity, ship[p, m].redcost);', 'activity', 'support.variable.property.vorda'],
  ['x.lb := 0; x.ub := 4; x.start := 1;', 'start', 'support.variable.property.vorda'],
  ['writeln(x.cost_lo, c.rhs_hi, c.slack);', 'rhs_hi', 'support.variable.property.vorda'],
  ['writeln(x.cost_lo, c.rhs_hi, c.slack);', '.', 'punctuation.accessor.vorda'],
  ['writeln(x.starts);', 'starts', 'variable.other.property.vorda'],
  ['writeln(problem.objval, problem.status);', 'problem', 'variable.language.problem.vorda'],
  ['writeln(problem.objval, problem.status);', 'objval', 'support.variable.property.problem.vorda'],
  ['writeln(problem.solve_time, problem.outcome);', 'solve_time', 'support.variable.property.problem.vorda'],
  ['problem.time_limit := 5;', 'time_limit', 'support.variable.property.setting.vorda'],
  ['problem.outcome_handled := true;', 'outcome_handled', 'support.variable.property.setting.vorda'],
  ['problem.solve := false;', 'solve', 'support.variable.property.setting.vorda'],
  ['init to "vordapy:" make.sol as "plan", problem.gap end', 'gap', 'support.variable.property.problem.vorda'],
  // annotations
  ['@doc "Price list"', 'doc', 'storage.type.annotation.vorda'],
  ['@author.name "Ann"', 'author.name', 'storage.type.annotation.vorda'],
  ['@author.name "Ann"', 'Ann', 'string.quoted.double.vorda'],
  // builtins, aggregates and routines of the model
  ['writeln(sum(s in S) cost[s]);', 'sum', 'support.function.aggregate.vorda'],
  ['writeln(sum((i, j) in ARCS) cost[i, j]);', 'sum', 'support.function.aggregate.vorda'],
  ['writeln(max(a, b));', 'max', 'source.vorda'],
  ['writeln(exp(0), log(1), card(S), str(x, 5));', 'exp', 'support.function.builtin.vorda'],
  ['writeln(exp(0), log(1), card(S), str(x, 5));', 'writeln', 'support.function.builtin.vorda'],
  ['for e in s do write(e, " "); end writeln;', 'writeln', 'support.function.builtin.vorda'],
  ['maximise sum(f in F) open[f];', 'open', 'source.vorda'],
  ['writeln(stderr, "report");', 'stderr', 'support.variable.stream.vorda'],
  // operators and the slips the compiler names
  ['x := a <> b;', '<>', 'keyword.operator.comparison.vorda'],
  ['x := a <= b;', '<=', 'keyword.operator.comparison.vorda'],
  ['x := 1;', ':=', 'keyword.operator.assignment.vorda'],
  ['for i in S | i > 1 do end', '|', 'keyword.operator.condition.vorda'],
  ['if x == 1 then end', '==', 'invalid.illegal.operator.vorda'],
  ['if x != 1 then end', '!=', 'invalid.illegal.operator.vorda'],
  ['x := prixé;', 'é', 'invalid.illegal.character.vorda'],
  ['x := a # b;', '#', 'invalid.illegal.character.vorda'],
];

test('a table of cases gets its scopes', async () => {
  const grammar = await loadGrammar();
  const wrong = [];
  for (const [line, wanted, scope] of CASES) {
    const [text, nth] = wanted.includes('#') && wanted !== '#' ? wanted.split('#') : [wanted, '1'];
    let at = -1;
    for (let n = 0; n < Number(nth); n++) at = line.indexOf(text, at + 1);
    assert.ok(at >= 0, `${JSON.stringify(text)} is not in ${JSON.stringify(line)}`);
    const tokens = tokenize(grammar, line).filter((t) => t.start < at + text.length && t.end > at);
    const got = tokens.map((t) => `${JSON.stringify(t.text)} ${innermost(t)}`).join(', ');
    // A plain name shares its unscoped token with the blanks around it.
    const exact = scope === 'source.vorda' || (tokens.length === 1 && tokens[0].start === at && tokens[0].end === at + text.length);
    if (!exact || tokens.some((t) => innermost(t) !== scope)) {
      wrong.push(`${line}: ${JSON.stringify(text)} want ${scope}, got ${got}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('every builtin routine, attribute and solver setting of the compiler is highlighted', async () => {
  const grammar = await loadGrammar();
  const wrong = [];
  const check = (line, text, scope) => {
    const at = line.indexOf(text);
    const t = tokenize(grammar, line).find((g) => g.start === at);
    if (!t || t.end !== at + text.length || innermost(t) !== scope) wrong.push(`${line}: ${t ? innermost(t) : 'no token'}`);
  };
  for (const name of BUILTINS) {
    check(`${name}(x);`, name, ['stdin', 'stdout', 'stderr'].includes(name) ? 'support.variable.stream.vorda' : 'support.function.builtin.vorda');
  }
  for (const name of ENTITY_ATTRIBUTES) check(`y := x.${name};`, name, 'support.variable.property.vorda');
  for (const name of PROBLEM_FACTS) check(`y := problem.${name};`, name, 'support.variable.property.problem.vorda');
  for (const name of SOLVER_SETTINGS) check(`problem.${name} := 1;`, name, 'support.variable.property.setting.vorda');
  assert.deepEqual(wrong, []);
});

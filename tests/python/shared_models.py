"""Model sources that several test files run."""

# A MIP whose optimality takes long to prove (market split with slacks: any
# x is feasible, proving that no split is exact is the hard part), so that
# a time limit of half a second ends it with an incumbent.
HARD_MIP = """
param SEED = 7;
param M = 5;
param N = 40;
public a: array(1..M, 1..N) of integer;
public b: array(1..M) of integer;
private state: integer = SEED;
func draw(): integer state := (state * 1103 + 12345) mod 32768; return state mod 100; end
for i in 1..M do
  for j in 1..N do a[i, j] := draw(); end
  b[i] := (sum(j in 1..N) a[i, j]) div 2;
end
public x: array(1..N) of decision binary;
public over: array(1..M) of decision;
public under: array(1..M) of decision;
public split: array(1..M) of constraint;
for i in 1..M do split[i] := sum(j in 1..N) a[i, j] * x[j] + under[i] - over[i] = b[i]; end
minimise sum(i in 1..M) (over[i] + under[i]);
"""

# A scenario model: r = 100 div K (K = 0 fails with MATHERR), after a pause
# of PAUSE milliseconds, and a line on the default output.
SCENARIO = """
param K = 1;
param PAUSE = 0;
public r: integer;
sleep(PAUSE);
r := 100 div K;
writeln("K=", K);
init to "vordapy:" r end
"""

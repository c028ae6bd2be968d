"""Runs in bench/.venv-problog: compiles a ProbLog program to an SDD and times it, then times
re-evaluating every query after one probabilistic fact changes (median of the changes).
Prints one JSON line."""
import json
import random
import statistics
import sys
import time

from problog import get_evaluatable
from problog.formula import LogicFormula
from problog.program import PrologString

text = sys.stdin.read()
changes = int(sys.argv[1])
start = time.perf_counter()
compiled = get_evaluatable("sdd").create_from(LogicFormula.create_from(PrologString(text)))
compile_seconds = time.perf_counter() - start
evaluator = compiled.get_evaluator()
queries = [node for _, node in compiled.queries()]
facts = [key for key in evaluator.weights if key not in (0, None)]
rng = random.Random(1)
times = []
for _ in range(changes):
    p = rng.uniform(0.05, 0.95)
    fact = rng.choice(facts)
    start = time.perf_counter()
    evaluator.set_weight(fact, p, 1 - p)
    for q in queries:
        evaluator.evaluate(q)
    times.append(time.perf_counter() - start)
change_seconds = statistics.median(times) if times else 0.0
print(json.dumps({"compile": compile_seconds, "change": change_seconds}))

"""Small random Kelvo programs that use the whole language: probability, Boolean, numeric and
categorical sources, comparisons, probabilistic rules with and without variables, stratified
negation and several targets. Seeded, so a failing program can be rebuilt from its number."""

import random


def random_program(seed: int) -> str:
    rng = random.Random(seed)
    lines = []
    pool = []  # atoms a rule body may use: sources, categories, comparisons, earlier heads

    for i in range(rng.randint(1, 4)):
        kind = rng.choice(["Probability", "Probability", "Boolean"])
        lines.append(f's{i} <- source("/s{i}", {kind}).')
        pool.append(f"s{i}")
    if rng.random() < 0.4:
        categories = ["c_a", "c_b", "c_c"][: rng.randint(2, 3)]
        lines.append("{" + ", ".join(categories) + '} <- source("/c", Categorical).')
        pool += categories
    if rng.random() < 0.4:
        kind = rng.choice(["Number", "Density"])
        lines.append(f'temp <- source("/temp", {kind}).')
        pool += rng.sample(["temp > 20", "temp < 10", "temp > 30", "temp < 20"], rng.randint(1, 2))
    if rng.random() < 0.35:
        # Rules with variables over two robots; `stop(X)` is a lifted cause.
        lines += ["robot(r1).", "robot(r2).",
                  'low(r1) <- source("/low/r1", Probability).',
                  'low(r2) <- source("/low/r2", Probability).',
                  f"stop(X) <- P({rng.uniform(0.1, 0.9):.3f}) if robot(X) and low(X)."]
        if rng.random() < 0.5:
            lines.append(f"stop(X) <- P({rng.uniform(0.1, 0.9):.3f}) if robot(X) and {rng.choice(pool)}.")
        pool += ["stop(r1)", "stop(r2)"]

    heads = []
    for j in range(rng.randint(1, 5)):
        head = f"d{j}"
        for _ in range(rng.randint(1, 3)):
            body = []
            for atom in rng.sample(pool, min(len(pool), rng.randint(1, 3))):
                negated = " " not in atom and rng.random() < 0.25
                body.append(("not " if negated else "") + atom)
            if all(b.startswith("not ") for b in body):
                body[0] = body[0][4:]
            if rng.random() < 0.6:
                lines.append(f"{head} <- P({rng.uniform(0.05, 0.95):.3f}) if {' and '.join(body)}.")
            else:
                lines.append(f"{head} if {' and '.join(body)}.")
        pool.append(head)
        heads.append(head)

    # Mostly derived atoms; now and then a source or a category.
    chosen = rng.sample(heads, min(len(heads), rng.randint(1, 3)))
    if rng.random() < 0.2:
        chosen.append(rng.choice([a for a in pool if a.startswith(("s", "c_")) and a not in chosen]))
    for k, atom in enumerate(chosen):
        lines.append(f'{atom} -> target("/t{k}").')
    return "\n".join(lines) + "\n"

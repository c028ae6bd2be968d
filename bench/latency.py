"""End-to-end latency from ProbabilityWriter.write to the new value in ReactiveCircuit.update().

The reader is idle before each write; the caller spins on update() until the target shows the
value. Prints the median and the 99th percentile.
"""

import statistics
import time

import kelvo

PROGRAM = """
rain <- source("/rain", Probability).
wet <- P(0.9) if rain.
wet -> target("/wet").
"""


def main(samples: int = 3000) -> None:
    k = kelvo.Kelvo.compile(PROGRAM)
    c = k.get_reactive_circuit()
    w = k.make_writer("/rain")
    c.full_update()
    latencies = []
    for i in range(samples):
        value = 0.2 if i % 2 else 0.8
        time.sleep(0.0005)  # let the reader go idle
        start = time.perf_counter()
        w.write([value], None)
        while True:
            r = c.update()
            if r and abs(r["/wet"][0] - 0.9 * value) < 1e-9:
                break
        latencies.append(time.perf_counter() - start)
    latencies.sort()
    median = statistics.median(latencies)
    p99 = latencies[int(0.99 * len(latencies)) - 1]
    print(f"write -> update latency over {samples} writes: median {median * 1e6:.1f} us, "
          f"p99 {p99 * 1e6:.1f} us")


if __name__ == "__main__":
    main()

"""Command line of the kelvo package.

    python -m kelvo check FILE [--svg OUT [--max-rows N]] [--max-models N] [--factorize auto|on|off]
    python -m kelvo serve FILE --broker mqtt://HOST:PORT [--prefix P] [--rate HZ] ...
"""

import sys

USAGE = """usage: python -m kelvo check FILE [--svg OUT [--max-rows N]] [--max-models N] [--factorize auto|on|off]
       python -m kelvo serve FILE --broker mqtt://HOST:PORT [--prefix P] [--rate HZ] [...]

commands:
  check   report what the parser and the compiler make of a Kelvo program file
  serve   serve a program on an MQTT broker (python -m kelvo serve --help)"""


def main(argv: "list[str]") -> int:
    if argv and argv[0] == "check":
        from ._check import main as check

        return check(argv[1:])
    if argv and argv[0] == "serve":
        from ._serve import main as serve

        return serve(argv[1:])
    if argv and argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

# The two commands of the README: `make demo` runs the main job, `make test` runs every test.
# Both install what is missing first (scripts/setup.sh).
PY := .venv/bin/python
PIP_BUILD := $(PY) -m pip install --no-build-isolation -q
BUILD_FLAGS := -C cmake.define.KELVO_BUILD_TESTS=ON -C cmake.define.KELVO_BUILD_BENCH=ON

.PHONY: setup build test test-cpp test-py demo bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@echo "build: compiling and installing kelvo into .venv"
	@$(PIP_BUILD) $(BUILD_FLAGS) .

test-cpp: build
	@ctest --test-dir $$(ls -d build/*/ | head -1) --output-on-failure

test-py: build
	@$(PY) -m pytest -q tests

test: build
	@ctest --test-dir $$(ls -d build/*/ | head -1) --output-on-failure
	@$(PY) -m pytest -q tests

demo: build
	@$(PY) examples/demo.py

bench: build
	@$(PY) bench/run_all.py

clean:
	rm -rf build .venv

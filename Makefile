# The two commands of the README: `make demo` runs the main job, `make test` runs every test.
# Both install what is missing first (scripts/setup.sh).
PY := .venv/bin/python
PIP_BUILD := $(PY) -m pip install --no-build-isolation -q
BUILD_FLAGS := -C cmake.define.KELVO_BUILD_TESTS=ON -C cmake.define.KELVO_BUILD_BENCH=ON

.PHONY: setup build test test-cpp test-py check-wheel demo demo-mqtt bench bench-bdd docs clean oracle tidy

setup:
	@bash scripts/setup.sh

build: setup
	@echo "build: compiling and installing kelvo into .venv"
	@$(PIP_BUILD) $(BUILD_FLAGS) .

test-cpp: build
	@ctest --test-dir $$(ls -d build/cp*/ | head -1) --output-on-failure

test-py: build
	@$(PY) -m pytest -q tests

# The wheel a user installs (scripts/check_wheel.sh): packed from the build above without
# compiling again, free of C++ sources, working in a fresh virtual environment.
check-wheel: build
	@BUILD_FLAGS="$(BUILD_FLAGS)" bash scripts/check_wheel.sh --from-build

# C++ tests first, then Python tests, then the wheel (prerequisites run in order; the build runs
# once).
test: test-cpp test-py check-wheel

demo: build
	@$(PY) examples/demo.py

# A local Mosquitto broker, a simulated robot publishing its sensors, and `kelvo serve`.
demo-mqtt: build
	@$(PY) examples/mqtt_robot.py

bench: build
	@$(PY) bench/run_all.py

# The factorized compiler against BuDDy on the same formulas (bench/cpp/bench_bdd.cpp): BuDDy is
# a bench-only dependency, installed here, and the build picks it up.
bench-bdd:
	@bash scripts/install_debian_packages.sh bench-bdd libbdd-dev
	@$(MAKE) --no-print-directory build
	@$$(ls -d build/cp*/ | head -1)bench_bdd

# The API reference, from the package's docstrings and stubs: out/docs/index.html.
docs: build
	@$(PY) scripts/build_docs.py out/docs

clean:
	rm -rf build .venv

# Many more random programs against the possible-worlds oracle than `make test` runs, each in all
# six semirings (about 1.5 s of CPU per program with the default worlds bound, so 2000 take most of
# an hour). ORACLE_SEED picks the first seed; ORACLE_OFF="feature,..." switches generator features off.
ORACLE_PROGRAMS ?= 2000
ORACLE_SEED ?= 0
ORACLE_MAX_WORLDS ?= 16384

oracle: build
	@ORACLE_PROGRAMS=$(ORACLE_PROGRAMS) ORACLE_SEED=$(ORACLE_SEED) ORACLE_MAX_WORLDS=$(ORACLE_MAX_WORLDS) ORACLE_ALL_SEMIRINGS=1 \
		$(PY) -m pytest -q tests/test_oracle.py -k random_programs

# Reliability (docs/reliability.md): sanitizer builds, fuzzing and the concurrency soak. Their
# builds live in build/sanitize/<asan|tsan|fuzz>, apart from the .venv install: the sanitized
# module is staged in build/sanitize/<kind>/python and put first on PYTHONPATH.
SAN_DIR := build/sanitize
, := ,
SAN_SUPP := $(CURDIR)/scripts/sanitizers
SAN_CMAKE = PATH=$(CURDIR)/.venv/bin:$$PATH cmake
SAN_UBSAN = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(SAN_SUPP)/ubsan.supp
# The interpreter and the libraries it loads are not built with ASan; their allocations at exit
# are not ours to free, so leak checking is off inside Python (it stays on for the C++ tests).
# libstdc++ is preloaded with the runtime: the interpreter does not link it, and the runtime's
# interceptor of C++ throws must find it when it starts. A huge size asked of the allocator
# gives std::bad_alloc (MemoryError), as without the sanitizer, instead of a report. Python
# objects come from malloc, so that ASan also sees their lifetimes. pytest captures only
# sys.stdout/stderr, so a report written to the process's stderr is shown.
SAN_ASAN_PY = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:suppressions=$(SAN_SUPP)/asan.supp $(SAN_UBSAN) PYTHONMALLOC=malloc \
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	PYTHONPATH=$(CURDIR)/$(SAN_DIR)/asan/python
SAN_TSAN_PY = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SAN_SUPP)/tsan.supp" \
	LD_PRELOAD="$$(gcc -print-file-name=libtsan.so) $$(gcc -print-file-name=libstdc++.so)" \
	PYTHONPATH=$(CURDIR)/$(SAN_DIR)/tsan/python
# The TSan module binds its calls to its own (instrumented) copies of inline library code:
# the solver's library exports uninstrumented copies of libstdc++'s shared_ptr counting,
# whose atomics TSan would not see. The Python tests that start threads (readers, timed writers, soak); the whole suite runs under ASan.
TSAN_PYTESTS := tests/test_kelvo.py tests/test_writers.py tests/test_bad_input.py tests/test_soak_short.py \
	tests/test_reactive_circuit.py tests/test_leaf_input.py
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 60

.PHONY: sanitize sanitize-asan sanitize-tsan fuzz soak format

sanitize: sanitize-asan sanitize-tsan

# Configures and builds the CMake preset $(1) (build/sanitize/$(1); targets $(2)), then stages
# the module with the package's Python files in build/sanitize/$(1)/python/kelvo.
define san_build
	@echo "sanitize: building preset $(1)"
	@$(SAN_CMAKE) --preset $(1) >/dev/null
	@$(SAN_CMAKE) --build --preset $(1) --target $(2)
	@mkdir -p $(SAN_DIR)/$(1)/python/kelvo
	@for f in src/kelvo/*.py src/kelvo/*.pyi src/kelvo/py.typed src/kelvo/mqtt; do \
		[ -e "$$f" ] && ln -sf $(CURDIR)/$$f $(SAN_DIR)/$(1)/python/kelvo/; done; true
	@ln -sf $(CURDIR)/$$(ls $(SAN_DIR)/$(1)/_kelvo*.so) $(SAN_DIR)/$(1)/python/kelvo/
endef

sanitize-asan: setup
	$(call san_build,asan,all)
	@echo "sanitize: C++ tests under ASan+UBSan (leak checking on)"
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp $(SAN_UBSAN) \
		ctest --preset asan
	@echo "sanitize: Python tests under ASan+UBSan"
	@$(SAN_ASAN_PY) $(PY) -c "import kelvo; assert '/sanitize/asan/' in kelvo._kelvo.__file__, kelvo._kelvo.__file__"
	@$(SAN_ASAN_PY) KELVO_FUZZ_BUILD_DIR=$(CURDIR)/$(SAN_DIR)/asan $(PY) -m pytest -q -p no:cacheprovider --capture=sys tests

sanitize-tsan: setup
	$(call san_build,tsan,_kelvo kelvo_channels_tests kelvo_program_tests)
	@echo "sanitize: threaded C++ tests under TSan"
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SAN_SUPP)/tsan.supp" \
		ctest --preset tsan
	@echo "sanitize: threaded Python tests under TSan"
	@$(SAN_TSAN_PY) $(PY) -c "import kelvo; assert '/sanitize/tsan/' in kelvo._kelvo.__file__, kelvo._kelvo.__file__"
	@$(SAN_TSAN_PY) $(PY) -m pytest -q -p no:cacheprovider --capture=sys $(TSAN_PYTESTS)

# libFuzzer (clang) on the parser and encoder, and on compilation plus updates; FUZZ_SECONDS per
# target. The corpus grows in build/sanitize/fuzz/corpus, seeded from fuzz/corpus; a crash, leak
# or hang leaves its input in build/sanitize/fuzz/artifacts and fails the target.
fuzz: setup
	@bash scripts/setup_fuzz.sh
	@$(SAN_CMAKE) --preset fuzz >/dev/null
	@$(SAN_CMAKE) --build --preset fuzz
	@mkdir -p $(SAN_DIR)/fuzz/artifacts
	@for t in fuzz_program fuzz_compile; do \
		mkdir -p $(SAN_DIR)/fuzz/corpus/$$t; \
		echo "fuzz: $$t for $(FUZZ_SECONDS)s"; \
		$(SAN_DIR)/fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2048 -max_len=2048 \
			-print_final_stats=1 -artifact_prefix=$(SAN_DIR)/fuzz/artifacts/$$t- \
			$(SAN_DIR)/fuzz/corpus/$$t fuzz/corpus/$$t > $(SAN_DIR)/fuzz/$$t.log 2>&1 \
			|| { tail -40 $(SAN_DIR)/fuzz/$$t.log; exit 1; }; \
		grep -E '^#[0-9]+.*(DONE|pulse|NEW)' $(SAN_DIR)/fuzz/$$t.log | tail -1; \
		grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' $(SAN_DIR)/fuzz/$$t.log; \
	done

# clang-tidy with the checks of .clang-tidy over the sources of src/ (the headers through the
# files that include them), with the build's compile flags (compile_commands.json). It lists what
# it finds; it fails only when a file cannot be analysed. TIDY_FILES narrows it (a regular
# expression of paths), e.g. TIDY_FILES=src/kelvo/core/.
TIDY_FILES ?= src/kelvo/

tidy: build
	@bash scripts/install_debian_packages.sh tidy clang-tidy-14
	@run-clang-tidy-14 -quiet -j $$(nproc) -p $$(ls -d build/cp*/ | head -1) '$(TIDY_FILES)'

# The C++ style (.clang-format) applied to every C++ file of the repository.
format:
	@bash scripts/install_debian_packages.sh format clang-format-14
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format-14 -i

soak: build
	@$(PY) tests/soak.py --seconds $(SOAK_SECONDS)

# Every target goes through scripts/ so that CI, newcomers and developers run the same steps.
PROFILE ?= local
export PROFILE

.PHONY: run test build bench backend setup fuzz

setup:
	@scripts/setup

build: setup
	@scripts/build

test: build
	@scripts/test

run: build
	@scripts/run

backend: setup
	@scripts/backend

bench: build
	@scripts/bench

# FUZZ_SECONDS per target (default 60)
fuzz: setup
	@scripts/fuzz

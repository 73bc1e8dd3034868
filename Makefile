# Every target goes through scripts/ so that CI, newcomers and developers run the same steps.
PROFILE ?= local
export PROFILE

.PHONY: run test build bench backend setup fuzz release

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

# make release VERSION=x.y.z [PROFILE=local] [KEY_FILE=PATH | KEY_ENV=NAME] [NOTES=TEXT]
# The production profile unless one is named here.
release: setup
	@scripts/release VERSION='$(VERSION)' PROFILE='$(if $(filter command line environment,$(origin PROFILE)),$(PROFILE),production)' \
	  KEY_FILE='$(KEY_FILE)' KEY_ENV='$(KEY_ENV)' NOTES='$(NOTES)'

# The two commands: `make run` and `make test`. Both install and build what
# they need first (scripts/deps.sh), so they work on a fresh Debian 12.
.PHONY: run test bench deps clean
run:
	@scripts/run.sh
test:
	@scripts/test.sh
bench:
	@scripts/bench.sh
deps:
	@scripts/deps.sh
clean:
	rm -rf build

# The two commands: `make run` and `make test`. Both install and build what
# they need first (scripts/deps.sh), so they work on a fresh Debian 12.
.PHONY: run run-windows test bench setup deps clean
run:
	@scripts/run.sh native
run-windows:
	@scripts/run.sh windows
test:
	@scripts/test.sh
bench:
	@scripts/bench.sh
# PACK reaches the script through the environment, as make exports the
# variables given on its command line: written into the recipe, its quotes
# would end the shell's.
setup:
	@PAYLOAD="$(PAYLOAD)" GAME="$(GAME)" PAYLOAD_KEY="$(PAYLOAD_KEY)" PACKAGE_KEY="$(PACKAGE_KEY)" \
	 OUT="$(OUT)" SIGN_PFX="$(SIGN_PFX)" SIGN_PASSWORD_FILE="$(SIGN_PASSWORD_FILE)" \
	 SIGN_TIMESTAMP_URL="$(SIGN_TIMESTAMP_URL)" VOLUME_SIZE="$(VOLUME_SIZE)" scripts/setup.sh
deps:
	@scripts/deps.sh
clean:
	rm -rf build

# KIVO Dashboard: `make run` starts the dashboard, `make test` runs every test.
# Both install what is missing first.
# Sanitized Beast/Asio translation units take up to 2 GB each: one job per
# 2 GB of memory, at most one per core.
JOBS ?= $(shell n=$$(nproc); m=$$(( $$(awk '/MemTotal/{print $$2}' /proc/meminfo) / 2097152 )); [ $$m -lt 1 ] && m=1; echo $$(( m < n ? m : n )))

.PHONY: run test build build-tests deps bench clean

run: build
	./build/kivo-dashboard

# A suite that fails is run once more before it counts as failed: the
# end-to-end suites drive a real WebKit web process under Xvfb, which now and
# then stops answering WebDriver under load ("page crash or hang").
# The resource file bounds how many end-to-end suites run side by side
# (written by tests/e2e/CMakeLists.txt).
test: build-tests
	cd build-tests && ctest --output-on-failure -j$(JOBS) --timeout 900 --repeat until-pass:2 --resource-spec-file ressources-tests.json

deps:
	./scripts/installer-dependances.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TESTS=OFF
	cmake --build build -j$(JOBS)

# The test build: Debug with AddressSanitizer and UBSan (line tables only:
# full debug info of the Beast/Asio coroutine code costs minutes and gigabytes).
build-tests: deps
	cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1
	cmake --build build-tests -j$(JOBS)

bench: build
	./scripts/lancer-bench.sh build

clean:
	rm -rf build build-tests

# KIVO Dashboard: `make run` starts the dashboard, `make test` runs every test.
# Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: run test build build-tests deps bench clean

run: build
	./build/kivo-dashboard

test: build-tests
	cd build-tests && ctest --output-on-failure -j$(JOBS) --timeout 900

deps:
	./scripts/installer-dependances.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TESTS=OFF
	cmake --build build -j$(JOBS)

# The test build: Debug with AddressSanitizer and UBSan.
build-tests: deps
	cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON
	cmake --build build-tests -j$(JOBS)

bench: build
	./scripts/lancer-bench.sh build

clean:
	rm -rf build build-tests front/dist

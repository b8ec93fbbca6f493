@echo Hello from the zovsfx demo.

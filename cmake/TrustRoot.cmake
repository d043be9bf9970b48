# The trust root compiled into the build and the keys that sign the starter modules.
# Filled in by the start-up and starter-module work.

// Shared helpers of the unit test suites live beside this file.

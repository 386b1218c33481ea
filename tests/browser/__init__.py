"""Browser tests; a package so that its conftest does not shadow the end-to-end one."""

/* global module */
// Empty: see package.json.
module.exports = {};

// Empty: see package.json.
module.exports = {};
